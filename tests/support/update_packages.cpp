/*
 * Builds signed update packages in memory and serves them from a loopback feed. make_package turns
 * a list of entries into .tar.gz bytes, UpdateSigner wraps Ed25519 signatures of such bytes in
 * minisign's text format, and FakeUpdateFeed::offer publishes package and signed manifest
 * together. The feed's scripts are shared between the test's thread and the server's, under one
 * mutex.
 */
#include "tests/support/update_packages.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "core/util/crypto.hpp"

namespace tavolin::testing {
namespace {

// Reads two digits per byte; a single digit left at the end is dropped, so "4f2" gives the one
// byte 0x4F.
std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

std::string to_hex_upper(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // minisign prints the key id as a little-endian number
    for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
        // The cast to unsigned char keeps bytes of 0x80 and above from turning into negative
        // indexes. With the reversed walk, the bytes 01 A2 print as "A201".
        out.push_back(kDigits[static_cast<unsigned char>(*it) >> 4]);
        out.push_back(kDigits[static_cast<unsigned char>(*it) & 15]);
    }
    return out;
}

// Holds the OpenSSL key built from a raw seed for the length of one signing or export call.
// OpenSSL refuses an Ed25519 seed that is not 32 bytes long, and the constructor then throws.
struct Key {
    EVP_PKEY* pkey;
    explicit Key(const std::string& seed)
        : pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                            reinterpret_cast<const unsigned char*>(seed.data()), seed.size())) {
        if (!pkey) throw std::runtime_error("test key");
    }
    ~Key() { EVP_PKEY_free(pkey); }
    std::string sign(std::string_view message) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        std::string sig(64, '\0');
        std::size_t len = sig.size();
        // No digest is named because Ed25519 does its own hashing; OpenSSL takes the message for
        // it in one call, not in pieces. The signature is 64 bytes long.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(ctx);
        return sig;
    }
    std::string public_raw() const {
        std::string pub(32, '\0');
        std::size_t len = pub.size();
        EVP_PKEY_get_raw_public_key(pkey, reinterpret_cast<unsigned char*>(pub.data()), &len);
        return pub;
    }
};

std::string blake2b512(std::string_view bytes) {
    std::string out(64, '\0');
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out.data()), &len, EVP_blake2b512(),
               nullptr);
    return out;
}

}  // namespace

UpdateSigner::UpdateSigner() : UpdateSigner(from_hex(kTestUpdateKeySeedHex), from_hex(kTestUpdateKeyIdHex)) {}

UpdateSigner::UpdateSigner(std::string seed_bytes, std::string id)
    : seed(std::move(seed_bytes)), key_id(std::move(id)) {}

UpdateSigner UpdateSigner::random() { return UpdateSigner(crypto::random_bytes(32), crypto::random_bytes(8)); }

std::string UpdateSigner::public_key() const {
    const Key key(seed);
    // The second line encodes 42 bytes: the two-letter algorithm tag, the 8-byte key id and the
    // 32-byte key. The finished text is then encoded once more as a whole, so a reader has to
    // decode twice.
    const std::string file = "untrusted comment: minisign public key " + to_hex_upper(key_id) + "\n" +
                             crypto::base64_encode("Ed" + key_id + key.public_raw()) + "\n";
    return crypto::base64_encode(file);
}

std::string UpdateSigner::sign(const std::string& bytes, const std::string& trusted_comment, bool legacy) const {
    const Key key(seed);
    // The current form signs the 64-byte BLAKE2b digest and is tagged "ED"; the legacy form signs
    // the bytes and is tagged "Ed". The tag below must follow the same flag, since it tells a
    // verifier which of the two to check.
    const std::string signature = legacy ? key.sign(bytes) : key.sign(blake2b512(bytes));
    // The second signature covers the raw first signature followed by the comment's text, without
    // the "trusted comment: " prefix or the newline. A changed comment therefore fails to verify
    // even when the package is intact.
    const std::string global = key.sign(signature + trusted_comment);
    const std::string file = "untrusted comment: signature from tavolin test key\n" +
                             crypto::base64_encode((legacy ? "Ed" : "ED") + key_id + signature) +
                             "\ntrusted comment: " + trusted_comment + "\n" + crypto::base64_encode(global) + "\n";
    return crypto::base64_encode(file);
}

std::string make_package(const std::vector<PackageEntry>& entries) {
    // The archive is written into this fixed 64 MiB buffer, which bounds the compressed size of a
    // package.
    std::vector<char> buffer(64 << 20);
    std::size_t used = 0;
    archive* out = archive_write_new();
    archive_write_add_filter_gzip(out);
    archive_write_set_format_pax_restricted(out);
    // Keeps libarchive from padding the last block with zeros, so the bytes end where the gzip
    // stream ends.
    archive_write_set_bytes_in_last_block(out, 1);
    archive_write_open_memory(out, buffer.data(), buffer.size(), &used);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.mode);
        switch (e.kind) {
            case PackageEntry::Kind::file:
                archive_entry_set_filetype(entry, AE_IFREG);
                // The size has to be known before the header is written, because tar stores it
                // ahead of the data.
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
                break;
            case PackageEntry::Kind::folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case PackageEntry::Kind::symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.content.c_str());
                break;
            // A hard link is a regular-file entry that names its target; `content` goes into the
            // header and no data follows.
            case PackageEntry::Kind::hardlink:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.content.c_str());
                break;
            case PackageEntry::Kind::device:
                archive_entry_set_filetype(entry, AE_IFCHR);
                archive_entry_set_rdev(entry, makedev(1, 3));
                break;
        }
        archive_write_header(out, entry);
        if (e.kind == PackageEntry::Kind::file && !e.content.empty()) {
            archive_write_data(out, e.content.data(), e.content.size());
        }
        archive_entry_free(entry);
    }
    // Closing flushes what the gzip filter still holds, so `used` is the full length only after
    // this call. The string must be built after it.
    archive_write_close(out);
    archive_write_free(out);
    return std::string(buffer.data(), used);
}

std::string make_version_package(const std::string& version, const std::string& program) {
    return make_package({
        {PackageEntry::Kind::folder, version, "", 0755},
        {PackageEntry::Kind::folder, version + "/bin", "", 0755},
        {PackageEntry::Kind::file, version + "/bin/" + program, "#!/bin/sh\necho " + version + "\n", 0755},
    });
}

std::string read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct FakeUpdateFeed::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex mu;
    struct Script {
        int status;
        std::string body;
        std::string type;
    };
    std::map<std::string, Script> scripts;
};

FakeUpdateFeed::FakeUpdateFeed() : impl_(std::make_unique<Impl>()) {
    auto& d = *impl_;
    // The pattern matches every path, line breaks included, so the scripts alone decide each GET.
    d.server.Get(R"([\s\S]*)", [&d](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(d.mu);
        auto found = d.scripts.find(req.path);
        if (found == d.scripts.end()) {
            res.status = 404;
            return;
        }
        res.status = found->second.status;
        if (!found->second.body.empty()) res.set_content(found->second.body, found->second.type);
    });
    // Binding comes before the thread starts, so the port is known without a race. The wait below
    // lets the constructor return only once the server is running.
    d.port = d.server.bind_to_any_port("127.0.0.1");
    d.thread = std::thread([&d] { d.server.listen_after_bind(); });
    while (!d.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

FakeUpdateFeed::~FakeUpdateFeed() {
    // Stopping makes listen_after_bind return so that the join can finish; destroying a thread
    // that is still joinable would end the process.
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeUpdateFeed::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeUpdateFeed::set(const std::string& path, int status, std::string body, std::string content_type) {
    // Requests are answered on the server's threads, so a script may change while one is being
    // looked up. Setting a path again replaces its earlier script.
    std::lock_guard lock(impl_->mu);
    impl_->scripts[path] = {status, std::move(body), std::move(content_type)};
}

void FakeUpdateFeed::offer(const std::string& running, const std::string& version, const std::string& package,
                           const UpdateSigner& signer, const std::string& file_name) {
    // For `running` 1.0.0 and `version` 1.1.0 the default package is
    // /packages/tavolin-1.1.0.tar.gz, and the manifest is served under a path ending in /1.0.0.
    // The package is set first, so a client that reads the manifest already finds it.
    const std::string name = file_name.empty() ? "tavolin-" + version + ".tar.gz" : file_name;
    set("/packages/" + name, 200, package);
    const nlohmann::json manifest{
        {"version", version},
        {"notes", "Yeni sürüm " + version},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"url", base_url() + "/packages/" + name},
        {"signature", signer.sign(package, "timestamp:1765000000\tfile:" + name + "\tversion:" + version)},
    };
    set("/dozadid/updates/linux/x86_64/" + running, 200, manifest.dump(), "application/json");
}

}  // namespace tavolin::testing
