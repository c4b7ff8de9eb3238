/*
 * Keeps a copy of the stored conversion settings and notifies observers when the copy changes.
 * Edits are written to the store and then shown; reload() goes through show() alone.
 */
#include "app/conversion_defaults_model.h"

#include "core/diagnostics_log.h"

namespace kestrum {

ConversionDefaultsModel::ConversionDefaultsModel(SettingsStore& settings) : settings_(settings) {
    conversion_ = settings_.conversion();
}

void ConversionDefaultsModel::setConversion(const ConversionSettings& conversion) {
    if (conversion == conversion_) return;
    settings_.setConversion(conversion);
    show(conversion);
}

void ConversionDefaultsModel::reload() {
    const auto stored = settings_.storedConversion();
    // Present but undecoded differs from absent: absent settings fall through to the defaults
    // below.
    if (stored.present && !stored.decoded) {
        log("settings: the stored conversion settings do not decode; they are kept as they are");
        return;
    }
    show(stored.decoded.value_or(ConversionSettings{}));
}

void ConversionDefaultsModel::show(const ConversionSettings& conversion) {
    // An unchanged value notifies nobody.
    if (conversion == conversion_) return;
    conversion_ = conversion;
    observers_.notify();
}

}  // namespace kestrum
