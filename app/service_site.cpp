/*
 * Chooses the base address of the web site, from an environment variable or the build's default,
 * and makes page links by appending fixed paths to it. The same address is the measure for pages
 * named from outside, which are compared by parsed parts, not by text prefix.
 */
#include "app/service_site.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/diagnostics_log.h"
#include "core/server_address.h"
#include "core/settings_store.h"
#include "platform/http/url_parts.h"

namespace kestrum {

namespace {

std::string lowerCase(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

ServiceSite ServiceSite::standard() {
    std::string address = defaultServerURL();
    while (!address.empty() && address.back() == '/') address.pop_back();
    return {std::move(address)};
}

ServiceSite ServiceSite::current() {
    const char* chosen = std::getenv("KESTRUM_SERVICE_SITE");
    // A variable that is set but empty counts as unset, and nothing is logged for it.
    if (chosen == nullptr || *chosen == '\0') return standard();
    const auto parts = parseURL(chosen);
    if (!parts || !isSecureWebAddress(*parts)) {
        log(std::string("settings: KESTRUM_SERVICE_SITE is not a secure web address; using ") + standard().address);
        return standard();
    }
    return {parts->origin};
}

std::string ServiceSite::hostLabel() const {
    const auto parts = parseURL(address);
    return parts ? parts->host : address;
}

std::string ServiceSite::privacyPolicyURL() const { return address + "/pages/privacy-policy"; }
std::string ServiceSite::contactURL() const { return address + "/contact"; }
std::string ServiceSite::versionFeedURL() const { return address + "/mac/version.json"; }
std::string ServiceSite::downloadPageURL() const { return address + "/mac/"; }

bool ServiceSite::ownsPage(std::string_view url) const {
    const auto site = parseURL(address);
    const auto page = parseURL(url);
    if (!site || !page || lowerCase(page->host) != lowerCase(site->host)) return false;
    // Over https the host alone decides, whatever the port. Otherwise the whole origin must match
    // on a loopback site: one on port 8080 refuses a page on port 9090.
    if (page->scheme == "https") return true;
    return isLoopbackHost(site->host) && lowerCase(page->origin) == lowerCase(site->origin);
}

}  // namespace kestrum
