#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace kestrum {

// What the tray icon shows: a run going, something waiting for the user (Resume,
// the keyring, Retry, originals for the Trash), or done.
enum class TrayIcon { uploading, attention, done };

// Whether the tray icon is shown, and which; observers hear of real changes only.
class MenuBarState {
public:
    bool isInserted() const { return isInserted_; }
    TrayIcon symbol() const { return symbol_; }

    void subscribe(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

    // Main thread. Tells the observers only when either value changes.
    void set(bool inserted, TrayIcon symbol) {
        if (inserted == isInserted_ && symbol == symbol_) return;
        isInserted_ = inserted;
        symbol_ = symbol;
        for (const auto& observer : observers_) observer();
    }

private:
    bool isInserted_ = false;
    TrayIcon symbol_ = TrayIcon::uploading;
    std::vector<std::function<void()>> observers_;
};

}  // namespace kestrum
