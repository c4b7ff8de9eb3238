#pragma once

#include <functional>

#include "base/observer_list.h"
#include "core/conversion_settings.h"
#include "core/settings_store.h"

namespace kestrum {

// The conversion defaults that the Conversion tab edits and the share program also
// reads and writes. Each edit is stored at once; there is no save step. reload()
// (the application became active) shows what the other program stored meanwhile
// and writes nothing: stored settings that this version cannot decode (a newer
// program's) stay as they are until the user changes something.
class ConversionDefaultsModel {
public:
    explicit ConversionDefaultsModel(SettingsStore& settings);

    const ConversionSettings& conversion() const { return conversion_; }
    // An edit: stored when it differs from what is shown.
    void setConversion(const ConversionSettings& conversion);
    // "Reset": the defaults, stored; possible while anything differs from them.
    void reset() { setConversion(ConversionSettings{}); }
    bool canReset() const { return conversion_ != ConversionSettings{}; }
    void reload();

    // Called after conversion() changed.
    [[nodiscard]] Subscription subscribe(std::function<void()> observer) {
        return observers_.subscribe(std::move(observer));
    }

private:
    void show(const ConversionSettings& conversion);

    SettingsStore& settings_;
    ConversionSettings conversion_;
    ObserverList observers_;
};

}  // namespace kestrum
