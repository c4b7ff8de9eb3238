// kestrum-bench sign-in: signs in as the programs' sign-in form does, through the
// shared settings store, so the credential lands in the desktop keyring and the
// server address in the settings file.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/manual_executor.h"
#include "bench/commands.h"
#include "bench/printable_text.h"
#include "core/kestrum_client.h"
#include "core/server_address.h"
#include "core/settings_store.h"
#include "core/sign_in_model.h"

namespace kestrum::bench {

namespace {

constexpr const char* kUsage =
    "usage: kestrum-bench sign-in --server URL (--key KEY | --email E --password P [--code C [--recovery]])\n"
    "  --recovery: C is a recovery code instead of the code of the authenticator\n";

// A field left empty means its option was not given, which is how parse tells the two ways of
// signing in apart.
struct Arguments {
    std::string server;
    std::optional<std::string> key;
    std::optional<std::string> email;
    std::optional<std::string> password;
    std::optional<std::string> code;
    bool recovery = false;
};

// Every option but --recovery takes the next argument as its value, whatever that looks like, and
// a repeated option replaces the earlier value.
std::optional<Arguments> parse(const std::vector<std::string>& args) {
    Arguments arguments;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--recovery") {
            arguments.recovery = true;
            continue;
        }
        if (i + 1 >= args.size()) return std::nullopt;
        const std::string& value = args[++i];
        if (option == "--server") arguments.server = value;
        else if (option == "--key") arguments.key = value;
        else if (option == "--email") arguments.email = value;
        else if (option == "--password") arguments.password = value;
        else if (option == "--code") arguments.code = value;
        else return std::nullopt;
    }
    // A key shuts out email, password and code. --recovery is not part of the test, so beside a
    // key, or without --code, it is accepted and changes nothing.
    const bool byKey = arguments.key && !arguments.email && !arguments.password && !arguments.code;
    const bool byPassword = !arguments.key && arguments.email && arguments.password;
    if (arguments.server.empty() || !(byKey || byPassword)) return std::nullopt;
    return arguments;
}

// Runs one submission to its end: the worker's outcome arrives on the executor.
void submit(SignInModel& model, ManualExecutor& main) {
    model.submit();
    // The wait comes before the drain so that the worker's outcome is already there to be run;
    // otherwise the caller could read the model too early.
    model.waitForWorker();
    main.drain();
}

}  // namespace

int runSignIn(const std::vector<std::string>& args, std::stop_token) {
    const auto arguments = parse(args);
    if (!arguments) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    ManualExecutor main;
    SignInModel model(SettingsStore::shared(), main, sharedHttpSession());
    const auto server = normalizedServerURL(arguments->server);
    // The lambda holds its own copy of the address, so the model may ask for it at any later time.
    model.setServer([server] { return server; });
    // Doubles as the mark of success: it is filled by the callback alone and tested once the
    // submissions are over.
    std::optional<SpaceUsage> usage;
    model.setOnSignedIn([&usage](const SpaceUsage& signedIn) { usage = signedIn; });

    if (arguments->key) {
        // The other branch fills in email and password without a toggle, so a new model starts in
        // that mode and one toggle brings it to the key.
        model.toggleMode();
        model.setApiKey(*arguments->key);
        submit(model, main);
    } else {
        model.setEmail(*arguments->email);
        model.setPassword(*arguments->password);
        submit(model, main);
        // The second submission goes through the same model, which still holds the email and
        // password. A code that was given but is not asked for is ignored.
        if (model.needsTwoFactor()) {
            if (!arguments->code) {
                std::fputs("kestrum-bench sign-in: the service asks for a two-factor code: give --code\n", stderr);
                return 1;
            }
            model.setUseRecoveryCode(arguments->recovery);
            model.setCode(*arguments->code);
            submit(model, main);
        }
    }
    if (!usage) {
        std::fprintf(stderr, "kestrum-bench sign-in: %s\n", printable(model.error().value_or("not signed in")).c_str());
        return 1;
    }
    std::printf("signed in to %s; %s\n", server->c_str(), usage->summary().c_str());
    return 0;
}

}  // namespace kestrum::bench
