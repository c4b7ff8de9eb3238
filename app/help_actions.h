#pragma once

#include "app/service_site.h"
#include "platform/desktop/workspace.h"

namespace kestrum {

// What the Help tab's buttons and links open: the service's pages in the browser,
// the user's Pictures folder in the file manager. Each throws WorkspaceError when
// the desktop cannot open it.
class HelpActions {
public:
    HelpActions(Workspace& workspace, ServiceSite site) : workspace_(workspace), site_(std::move(site)) {}

    const ServiceSite& site() const { return site_; }

    void openSite() { workspace_.openURL(site_.address); }
    void openPrivacyPolicy() { workspace_.openURL(site_.privacyPolicyURL()); }
    void openContact() { workspace_.openURL(site_.contactURL()); }
    // The Pictures folder that xdg-user-dirs records; nothing when the user has none
    // or it does not exist.
    void openPicturesFolder();

private:
    Workspace& workspace_;
    ServiceSite site_;
};

}  // namespace kestrum
