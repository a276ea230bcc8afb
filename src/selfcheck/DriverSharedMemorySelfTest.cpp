// The driver shared-memory suite's runner, its shared pieces, and the availability,
// rendezvous and honest-failure steps.
#include "selfcheck/DriverSharedMemorySelfTest.h"

#include "audioengine/AudioEngine.h"
#include "capture/DriverSharedMemoryCaptureSource.h"
#include "devices/AudioProperties.h"
#include "engine/realtime/DriverRegionReader.h"
#include "engine/realtime/FrameRing.h"
#include "platform/dispatch/Dispatch.h"
#include "selfcheck/SelfCheckSandbox.h"
#include "selfcheck/detail/EngineSelfTestSupport.h"

#include <QSysInfo>
#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace tavrin::selfcheck {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;
using Link = DriverSharedMemoryLink;
using detail::RingPtr;

namespace {
// The handshake gives up on its own after two seconds a step; this only guards against
// an answer that never comes at all.
constexpr double kLinkAnswerSeconds = 15.0;

// A device id of 0 counts as no device, so callers have one empty case to test for both an
// unreadable property and an unset default.
std::optional<audio::AudioObjectID> defaultOutputDevice() {
    const auto device = defaultDevice(audio::kPropertyDefaultOutputDevice);
    if (!device || *device == 0)
        return std::nullopt;
    return device;
}

// A device whose UID cannot be read is not taken for the product's own, so checkHonestFailure goes
// on to use it as the foreign device.
bool isProductDevice(audio::AudioObjectID device) {
    const auto uid = deviceUID(device);
    return uid && *uid == audio::kPluginDeviceUID;
}

// A state that cannot be read matches no kind, so a check built on this fails when the property
// stops answering.
bool stateIs(audio::AudioObjectID device, Link::State::Kind kind) {
    const auto state = Link::state(device);
    return state && state->kind == kind;
}

// A missing key comes back as an invalid QVariant, and a value of another type is not a token.
// Only a stored string counts as pending.
bool holdsPendingToken(QSettings& defaults) {
    const QVariant value = defaults.value(QLatin1String(Link::kPendingTokenKey));
    return value.isValid() && value.typeId() == QMetaType::QString;
}

// The lambda takes unsigned char because std::toupper is undefined for negative values, which a
// plain char can hold.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}
} // namespace

// --- Runner --------------------------------------------------------------------------

QString DriverSharedMemorySelfTest::reportPath(const QStringList& arguments) {
    return SelfCheckArguments::reportPath(arguments, QString::fromLatin1(kReportFileName),
                                          SelfCheckSandbox::temporaryFolder());
}

int DriverSharedMemorySelfTest::run(const QStringList& arguments) {
    SelfCheckReport report(SelfCheckReport::Kind::linesFirst);
    return run(arguments, report);
}

int DriverSharedMemorySelfTest::run(const QStringList& arguments, SelfCheckReport& report) {
    runSteps(report, StepFilter::fromArguments(arguments));
    report.finish(reportPath(arguments));
    return report.exitStatus();
}

// Step 1 ignores the filter because it yields the device id that gates the rest. Only steps 2 and
// 6 are handed that id; steps 3, 4, 5 and 7 take nothing but the report and find what they need
// themselves. The numbers given to the filter match those in the step headers.
void DriverSharedMemorySelfTest::runSteps(SelfCheckReport& report, const StepFilter& filter) {
    report.title("Tavrin — Driver shared-memory capture self-test", kRuleLength);
    report.log("  system: " + QSysInfo::prettyProductName().toStdString());
    // Every later step needs the device; without it they print nothing at all.
    if (const auto device = checkAvailability(report)) {
        if (filter.shouldRunStep(2))
            checkRendezvous(report, *device);
        if (filter.shouldRunStep(3))
            checkSource(report);
        if (filter.shouldRunStep(4))
            checkEngine(report);
        if (filter.shouldRunStep(5))
            checkHonestFailure(report);
        if (filter.shouldRunStep(6))
            checkBitExactness(report, *device);
        if (filter.shouldRunStep(7))
            checkModeSwitch(report);
    }
    // This sits outside the device test, so a run that stops after step 1 still ends with a
    // verdict.
    report.result(kRuleLength);
}

// --- Shared pieces -------------------------------------------------------------------

void DriverSharedMemorySelfTest::pause(double seconds) {
    // The wait is cut down to whole milliseconds: 0.0015 becomes 1.5, then 1, then 0.001 seconds.
    const double whole = std::trunc(seconds * 1000.0) / 1000.0;
    // The predicate is never true, so the wait ends only by its timeout, and the event loop runs
    // for all of it. A negative duration is raised to zero.
    dispatch::waitUntil([] { return false; }, dispatch::Seconds(std::max(0.0, whole)));
}

std::shared_ptr<QSettings> DriverSharedMemorySelfTest::openDefaults() {
    auto defaults = std::make_shared<QSettings>(QStringLiteral("Quarrowhill"),
                                                QString::fromLatin1(kDefaultsSuite));
    // The steps write the pending token, remove it and read it back through this store, so one
    // that reports an error or is read-only is passed over for the application's own settings.
    if (defaults->status() != QSettings::NoError || !defaults->isWritable())
        return Link::standardDefaults();
    return defaults;
}

Link::Result DriverSharedMemorySelfTest::link(std::optional<audio::AudioObjectID> device,
                                              std::shared_ptr<QSettings> defaults) {
    // The slot is shared with the callback instead of being a plain local, so an answer that
    // arrives after the wait has given up still writes to live memory.
    auto outcome = std::make_shared<std::optional<Link::Result>>();
    Link::Handshake handshake(device, std::move(defaults),
                              [outcome](Link::Result result) { *outcome = std::move(result); });
    handshake.begin();
    // begin() may answer before it returns, for example when there is no device to talk to. The
    // event loop is entered only if the slot is still empty.
    if (!outcome->has_value())
        dispatch::waitUntil([outcome] { return outcome->has_value(); },
                            dispatch::Seconds(kLinkAnswerSeconds));
    // A timeout is reported as neverLinked with status 0 and a default state, so callers handle it
    // like any other failure and never see an empty result.
    if (!outcome->has_value())
        return Link::Failure{Link::Failure::Kind::neverLinked, 0, {}, {}};
    // The first dereference goes through the shared pointer and the second through the optional,
    // which the test above has shown to be filled.
    return std::move(**outcome);
}

// This turns the callback into a return value in the same way as link(). False covers both a
// refusal by the source and no answer in time; lastFailure() on the source is where callers look
// for the reason.
bool DriverSharedMemorySelfTest::startSource(DriverSharedMemoryCaptureSource& source,
                                             FrameRing* ring) {
    auto answer = std::make_shared<std::optional<bool>>();
    source.startAsync(ring, 48000, 2, [answer](bool started) { *answer = started; });
    if (!answer->has_value())
        dispatch::waitUntil([answer] { return answer->has_value(); },
                            dispatch::Seconds(kLinkAnswerSeconds));
    if (!answer->has_value()) {
        // The source holds a raw pointer to the caller's ring. Stopping it here keeps a start that
        // is still pending from being left behind when the caller gives up and frees the ring.
        source.stop();
        return false;
    }
    return **answer;
}

// The switch has no default label, so compilers can warn when a new kind is added. Anything not
// named falls out to the unknown text, which quotes what the driver sent.
std::string DriverSharedMemorySelfTest::stateText(const Link::State& state) {
    switch (state.kind) {
    case Link::State::Kind::off:
        return "off";
    case Link::State::Kind::linked:
        return "linked";
    case Link::State::Kind::on:
        return "on";
    case Link::State::Kind::error:
        return fmt::format("error({})", state.code);
    case Link::State::Kind::unknown:
        break;
    }
    return fmt::format("unknown(\"{}\")", state.text);
}

// Each kind reads only the payload that belongs to it: the status for refused, the state for the
// two link kinds, the reason for mapFailed.
std::string DriverSharedMemorySelfTest::failureText(const Link::Failure& failure) {
    switch (failure.kind) {
    case Link::Failure::Kind::refused:
        return fmt::format("refused({})", failure.status);
    case Link::Failure::Kind::neverLinked:
        return "neverLinked(" + stateText(failure.state) + ")";
    case Link::Failure::Kind::mapFailed:
        return fmt::format("mapFailed(\"{}\")", failure.reason);
    case Link::Failure::Kind::neverUnlinked:
        return "neverUnlinked(" + stateText(failure.state) + ")";
    case Link::Failure::Kind::driverMissing:
        return "driverMissing";
    case Link::Failure::Kind::propertyUnsupported:
        break;
    }
    return "propertyUnsupported";
}

std::string
DriverSharedMemorySelfTest::optionalFailureText(const std::optional<Link::Failure>& failure) {
    return failure ? "Optional(" + failureText(*failure) + ")" : std::string("nil");
}

// The ranges are spelled out because std::isxdigit would also accept A to F. "0123456789abcdef"
// passes, while "0123456789ABCDEF" and a 15-character string do not.
bool DriverSharedMemorySelfTest::isFreshTokenShape(const std::string& token) {
    return token.size() == 16 && std::all_of(token.begin(), token.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// --- Step 1 --------------------------------------------------------------------------

std::optional<audio::AudioObjectID>
DriverSharedMemorySelfTest::checkAvailability(SelfCheckReport& report) {
    report.stepHeader("1. AVAILABILITY");
    // The mode choice itself is proven by the mode-switch step; these state the contract.
    report.note("asking for Audiophile mode on a capable machine selects the driver-shm leg");
    report.note("asking for it WITHOUT a shared-memory driver falls through to the driverless "
                "default (never a failure)");
    report.note("the default is unchanged: driverless system-tap capture");
    // The lookup is the engine's own, so the suite examines the same device that the engine would
    // pick.
    const auto device = AudioEngine::findProductDeviceID();
    report.check(device.has_value(),
                 device ? fmt::format("Tavrin device present (id {})", *device)
                        : std::string("the Tavrin driver is not installed — install it from "
                                      "Tavrin's Settings ▸ Driver (Install…)"));
    if (!device)
        return std::nullopt;
    // The device alone is not enough. An installed driver without the export property also ends
    // the run here, since every later step relies on that property.
    const auto state = Link::state(*device);
    report.check(state.has_value(),
                 state ? "the driver publishes the shared-memory export property (state: " +
                             stateText(*state) + ")"
                       : std::string("the installed driver does not publish the shared-memory "
                                     "export property — reinstall the current driver"));
    if (!state)
        return std::nullopt;
    // This check adds to the verdict but does not gate anything: the device is returned even if
    // the engine disagrees, so the later steps still run.
    report.check(AudioEngine::canRunAudiophileLeg(),
                 "the engine agrees this machine can run the Audiophile leg");
    return device;
}

// --- Step 2 --------------------------------------------------------------------------

void DriverSharedMemorySelfTest::checkRendezvous(SelfCheckReport& report,
                                                 audio::AudioObjectID device) {
    report.stepHeader("2. RENDEZVOUS — token → linked → map → unlink → on → detach → off");
    // This token serves only the shape and name checks. The handshake below is not given it, and
    // the token it really used is read from the session.
    const std::string token = Link::makeToken();
    report.check(isFreshTokenShape(token), "a fresh token is 16 lowercase hex digits");
    report.check(Link::makeToken() != token, "each session draws a different token");
    const auto name = Link::regionName(token);
    report.check(name && *name == std::string(Link::kRegionNamePrefix) + token,
                 "the composed name is prefix + token, matching the driver");
    // The entries break different rules: length 0, 5 and 17, upper case, and characters that are
    // not hex. The path is exactly 16 characters long, so a length test alone would let it
    // through.
    const std::string malformed[] = {
        "", "short", upper(token), token + "0", "../../etc/passwd", "zzzzzzzzzzzzzzzz"};
    for (const std::string& candidate : malformed)
        report.check(!Link::regionName(candidate), "a malformed token is refused: " +
                                                       (candidate.empty() ? "<empty>" : candidate));

    const auto defaults = openDefaults();
    // The key is removed first so that the later check of the pending record speaks about this
    // handshake and not about an earlier run.
    defaults->remove(QLatin1String(Link::kPendingTokenKey));
    defaults->sync();
    auto result = link(device, defaults);
    const auto* failure = std::get_if<Link::Failure>(&result);
    report.check(failure == nullptr, failure == nullptr
                                         ? "rendezvous completed (region mapped and unlinked)"
                                         : "the rendezvous failed: " + failureText(*failure));
    if (failure != nullptr)
        return;
    // The session's reader stays in use until Link::close below, so every check that reads the
    // region has to come before that call.
    const Link::Session session = std::get<Link::Session>(result);
    report.check(stateIs(device, Link::State::Kind::on),
                 "the driver reports 'on' — created, unlinked, publishing");
    if (const auto sessionName = Link::regionName(session.token))
        report.check(!driverRegionExists(sessionName->c_str()),
                     "the region name is unreachable after the unlink");
    report.check(driverRegionGeneration(session.reader) != 0,
                 "the mapping survives the unlink and still reads a valid header");
    report.check(driverRegionChannelCount(session.reader) == 2,
                 "the region's channel width matches the shared contract");
    const double rate = driverRegionSampleRate(session.reader);
    // Converting NaN or infinity to an integer is undefined, so such a rate is put into words. A
    // finite one loses its fraction: 44100.5 prints as 44100.
    const std::string rateText =
        std::isfinite(rate) ? fmt::format("{}", std::int64_t(rate)) : std::string("not a number");
    report.check(rate > 0, "the region publishes the producer's live rate (" + rateText + " Hz)");
    report.check(!holdsPendingToken(*defaults),
                 "the pending-token record is cleared once the name is gone");
    Link::close(session.reader, device, *defaults);
    report.check(stateIs(device, Link::State::Kind::off), "detaching returns the driver to 'off'");

    // What a crash between the region's creation and its unlink leaves behind.
    defaults->setValue(QLatin1String(Link::kPendingTokenKey),
                       QString::fromStdString(Link::makeToken()));
    // The driver is already off at this point, so the sweep is tried against a leftover record
    // alone, with no live export behind it.
    defaults->sync();
    Link::clearStandingExport(device, *defaults);
    report.check(!holdsPendingToken(*defaults),
                 "the stale sweep clears a leftover pending token (a crash between create and "
                 "unlink)");
    report.check(stateIs(device, Link::State::Kind::off),
                 "the stale sweep leaves the driver 'off'");
}

// --- Step 5 --------------------------------------------------------------------------

void DriverSharedMemorySelfTest::checkHonestFailure(SelfCheckReport& report) {
    report.stepHeader("5. HONEST FAILURE — an impossible rendezvous says why");
    const auto defaults = openDefaults();
    {
        const auto result = link(std::nullopt, defaults);
        const auto* failure = std::get_if<Link::Failure>(&result);
        report.check(failure && failure->kind == Link::Failure::Kind::driverMissing,
                     "no driver ⇒ .driverMissing (got " +
                         (failure ? failureText(*failure) : std::string("a session")) + ")");
        // A session that should not exist is still closed, so the driver is not left exporting
        // when the next steps begin.
        if (!failure)
            if (const auto* session = std::get_if<Link::Session>(&result))
                Link::close(session->reader, session->device, *defaults);
    }
    const auto output = defaultOutputDevice();
    // The test needs a device that is not the product's own. Having no default output at all leads
    // to the same note.
    if (!output || isProductDevice(*output)) {
        report.note("Tavrin is the default output, so there is no foreign device handy to test "
                    "against");
    } else {
        const auto result = link(*output, defaults);
        if (const auto* session = std::get_if<Link::Session>(&result)) {
            report.fail("  FAIL — a foreign device must not produce a session");
            Link::close(session->reader, session->device, *defaults);
        } else {
            // The result is either a session or a failure, so std::get cannot throw once the
            // session case is ruled out.
            const auto& failure = std::get<Link::Failure>(result);
            report.check(failure.kind == Link::Failure::Kind::propertyUnsupported,
                         "a device without the export property ⇒ .propertyUnsupported (got " +
                             failureText(failure) + ")");
        }
    }
    // An empty device makes the link fail for a known reason on any machine, whether or not the
    // driver is installed.
    DriverSharedMemoryCaptureSource source(std::nullopt, Link::standardDefaults());
    if (RingPtr ring{ringBufferCreate(4096, 2)}) {
        report.check(!startSource(source, ring.get()),
                     "a source that cannot link refuses to start rather than capturing silence");
        const auto& failure = source.lastFailure();
        report.check(failure && failure->kind == Link::Failure::Kind::driverMissing,
                     "and it reports the reason");
        // The ring belongs to the enclosing if and is freed at its closing brace, while the source
        // lives until the function returns. The stop therefore has to happen inside the block.
        source.stop();
    }
}

} // namespace tavrin::selfcheck
