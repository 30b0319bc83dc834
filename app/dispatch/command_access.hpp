#pragma once

// Which commands may run while the screen is locked for a PIN or the business is suspended. The user interface
// refuses the same calls before sending them; the dispatcher refuses them too, because the lock is an access
// right that must not rest on the client alone.

#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch/app.hpp"

namespace tavolin::app {

enum class CommandAccess {
    open,         // never refused: sync state, pairing, PIN recovery, the device, agent, printer and window commands
    lock_screen,  // refused while suspended, allowed while locked: the lock screen's own six
    guarded,      // refused while suspended or locked
};

// Every name that is not open or a lock-screen command is guarded.
CommandAccess command_access(std::string_view name);

inline constexpr const char* kSuspendedRefusal = "İşletme askıya alınmıştır. Tüm işlemler durdurulmuştur.";
inline constexpr const char* kLockedRefusal = "Ekran kilitli. Devam etmek için PIN ile giriş yapın.";

// The refusal text for a call of `name` now, none when it may run. Suspended: the sync state's last error code or
// blocked reason is "suspended". Locked: an active staff member exists (PIN mode) and nobody is logged in. Without
// a database in the application state nothing is refused. After a recovery every guarded command is refused until
// a pairing finishes. A failed read of the login state refuses with its
// error; a failed read of the sync state counts as not suspended, as the user interface sees it.
std::optional<std::string> access_refusal(App& app, std::string_view name);

}  // namespace tavolin::app
