#pragma once

#include <memory>

#include "app/service_site.h"
#include "app/update_checker.h"
#include "base/main_executor.h"
#include "core/settings_store.h"
#include "platform/desktop/workspace.h"
#include "platform/http/http_client.h"

namespace kestrum {

// What the application's windows and models are made with: the settings both
// programs share, the main thread, the HTTP session, the desktop that opens pages
// and folders, the service's site and what the running application is. The program
// makes them once; tests give fakes. Each must outlive the windows.
struct AppServices {
    SettingsStore& settings;
    MainExecutor& main;
    std::shared_ptr<HttpClient> http;
    Workspace& workspace;
    ServiceSite site;
    UpdateChecker::Running running;
};

}  // namespace kestrum
