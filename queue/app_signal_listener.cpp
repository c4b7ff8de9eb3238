/*
 * Routes each received signal by its name: queue-changed goes to QueueStore's handler without a
 * look at the map, another name to its non-empty handler in the map, and an unknown name is
 * ignored.
 */
#include "queue/app_signal_listener.h"

#include <exception>
#include <string_view>

#include "core/diagnostics_log.h"
#include "queue/queue_store.h"

namespace kestrum {

AppSignalListener::AppSignalListener(MainExecutor& main, std::map<std::string, std::function<void()>> handlers) {
    auto dispatch = [handlers = std::move(handlers)](const std::string& name) {
        if (name == queueChanged) {
            QueueStore::runQueueChangedHandler();
        } else if (const auto handler = handlers.find(name); handler != handlers.end() && handler->second) {
            handler->second();
        }
    };
    try {
        observer_ = std::make_unique<AppSignalObserver>(main, std::move(dispatch));
    } catch (const std::exception& error) {
        // observer_ stays null, so listening() is false.
        log(std::string("signals: not listening: ") + error.what());
    }
}

}  // namespace kestrum
