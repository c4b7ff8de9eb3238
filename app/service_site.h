#pragma once

#include <string>
#include <string_view>

namespace kestrum {

// The service's public web site and the pages the application links to. Its
// address is the build's default server address; tests and the demo give the
// local service's.
struct ServiceSite {
    std::string address;  // scheme, host and port, no trailing slash

    static ServiceSite standard();
    // The site that KESTRUM_SERVICE_SITE names (tests and the demo point it at the
    // local service) when it is an https address or an http one on this computer;
    // else standard().
    static ServiceSite current();

    // The host name shown as the site's link.
    std::string hostLabel() const;
    std::string privacyPolicyURL() const;  // "<address>/pages/privacy-policy"
    std::string contactURL() const;        // "<address>/contact"
    std::string versionFeedURL() const;    // "<address>/mac/version.json"
    std::string downloadPageURL() const;   // "<address>/mac/"

    // Whether a page address that came from the outside (the version feed's "url")
    // may be opened: https on the site's own host, or, for a site on this
    // computer (the local service), the site's own scheme, host and port.
    bool ownsPage(std::string_view url) const;
};

}  // namespace kestrum
