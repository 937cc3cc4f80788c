// One window program per settings file: a program that writes its settings when it closes
// claims them first, so that a second window on the same settings is refused with a message
// instead of overwriting what the first one saves. The claim is an abstract local socket named
// after the user and the settings file's path: the system gives it back when the process ends,
// however it ends, so nothing is left behind and no stale claim needs removing.
//
//     std::optional<appframe::SingleInstance> claim = appframe::SingleInstance::Claim("veshmar", settingsPath);
//     if (!claim) { /* another window uses these settings: say so and end */ }
#pragma once

#include <optional>
#include <string>

namespace appframe {

class SingleInstance {
public:
    // Empty when another process of this user holds the claim on the same settings file (the
    // path is made absolute and its links resolved first). When the system has no local
    // sockets to spare, the claim is given as held, so that a program is never kept from
    // starting by the check itself.
    static std::optional<SingleInstance> Claim(const std::string& program, const std::string& settingsPath);

    // The claim's socket name (without the leading NUL of an abstract name): "<program>-<uid>-<hash>".
    static std::string Name(const std::string& program, const std::string& settingsPath);

    SingleInstance(SingleInstance&& other) noexcept;
    SingleInstance& operator=(SingleInstance&& other) noexcept;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    ~SingleInstance();

private:
    explicit SingleInstance(int socket) : socket_(socket) {}
    int socket_ = -1;
};

// The box text of a refused second window.
std::string SecondInstanceText(const std::string& program, const std::string& settingsPath);

}  // namespace appframe
