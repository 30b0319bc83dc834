#pragma once

// Test-only update packages: a marked test signing key, .tar.gz packages of chosen entries and a loopback feed that
// serves scripted manifests and packages. The key below is a TEST KEY: it signs test packages and nothing else.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tavolin::testing {

// TEST KEY — never a release key. The seed of an Ed25519 key pair and its minisign key id.
inline constexpr char kTestUpdateKeySeedHex[] = "5445535420555044415445204b4559202d206e6f7420666f722072656c656173";
inline constexpr char kTestUpdateKeyIdHex[] = "7465737420206b79";

class UpdateSigner {
public:
    // The marked test key.
    UpdateSigner();
    // Another key (a fresh random one), with its own id.
    static UpdateSigner random();

    // Base64 of the minisign public-key file.
    [[nodiscard]] std::string public_key() const;
    // Base64 of a minisign signature file of `bytes`; `legacy` signs the bytes themselves, the refused old form.
    [[nodiscard]] std::string sign(const std::string& bytes, const std::string& trusted_comment,
                                   bool legacy = false) const;

    std::string seed;    // 32 bytes
    std::string key_id;  // 8 bytes

private:
    UpdateSigner(std::string seed, std::string key_id);
};

struct PackageEntry {
    enum class Kind { file, folder, symlink, hardlink, device } kind = Kind::file;
    std::string name;
    std::string content;  // a file's bytes, a link's target
    unsigned mode = 0644;
};

// The .tar.gz of `entries`, as bytes.
std::string make_package(const std::vector<PackageEntry>& entries);
// A package of one version folder with bin/<program> (a shell script printing the version).
std::string make_version_package(const std::string& version, const std::string& program);

std::string read_file_bytes(const std::filesystem::path& path);

// A loopback HTTP server answering GET paths with scripted bodies; a path without a script answers 404.
class FakeUpdateFeed {
public:
    FakeUpdateFeed();
    ~FakeUpdateFeed();
    FakeUpdateFeed(const FakeUpdateFeed&) = delete;
    FakeUpdateFeed& operator=(const FakeUpdateFeed&) = delete;

    [[nodiscard]] std::string base_url() const;
    void set(const std::string& path, int status, std::string body,
             std::string content_type = "application/octet-stream");
    // The feed's manifest for `running` offering `version`, its package signed by `signer`.
    void offer(const std::string& running, const std::string& version, const std::string& package,
               const UpdateSigner& signer, const std::string& file_name = "");

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavolin::testing
