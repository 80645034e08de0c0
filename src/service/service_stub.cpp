// Placeholder bodies so that the interface links; replaced concern by concern.
#include "constants.h"
#include "service/service.h"

namespace nolu {

// quit_reason formats the application name from constants.h into a fixed Vietnamese label, and
// every ZudeVoroService member below has an empty or neutral body: actions do nothing, queries
// report no DAWs, no project, no due time and zero jobs, and most bool results are false. The
// constructor still wires the config, state, logger and clock references and sets the timer
// interval, so code built against the interface links and runs without side effects.
QString quit_reason() {
    return QStringLiteral("Thoát %1").arg(QString::fromUtf8(APP_NAME));
}

// Empty definitions complete the nested types declared in the class.
class ZudeVoroService::JobClock {};
struct ZudeVoroService::Pool {};

ZudeVoroService::ZudeVoroService(AppConfig& config_, RuntimeState& state_, Logger& logger_,
                                 Clock& clock, QObject* parent)
    : QObject(parent), config(config_), state(state_), logger(logger_), _clock(clock) {
    // Only the interval is set; start() does nothing here, so the timer is never started.
    _timer.setInterval(_idle_tick_ms);
}
ZudeVoroService::~ZudeVoroService() = default;

void ZudeVoroService::start() {}
void ZudeVoroService::stop() {}
void ZudeVoroService::update_config(const AppConfig&) {}
QList<RunningDaw> ZudeVoroService::running_daws() const {
    return {};
}
bool ZudeVoroService::has_running_daws() const {
    return false;
}
ZudeVoroService::OptPath ZudeVoroService::current_project(const QString&) const {
    return {};
}
bool ZudeVoroService::is_project_open(const Path&) const {
    return false;
}
void ZudeVoroService::set_daw_paused(const QString&, bool) {}
void ZudeVoroService::voro_now() {}
bool ZudeVoroService::voro_project_sync(const QString&, const QString&) {
    return false;
}
void ZudeVoroService::voro_untitled(int64_t) {}
void ZudeVoroService::skip_untitled(int64_t) {}
bool ZudeVoroService::mark_project_completed(const QString&, const Path&) {
    return false;
}
// The one stub that reports success; every other bool here returns false.
bool ZudeVoroService::request_close_project(const Path&, double) {
    return true;
}
void ZudeVoroService::handle_suspend() {}
void ZudeVoroService::handle_resume() {}
void ZudeVoroService::emergency_voro(const QString&) {}
void ZudeVoroService::emergency_voro_sync(const QString&) {}
void ZudeVoroService::save_state() {}
int ZudeVoroService::jobs_in_flight() const {
    return 0;
}
std::set<QString> ZudeVoroService::busy_keys() const {
    return {};
}
std::optional<double> ZudeVoroService::next_due(const QString&) const {
    return {};
}

}  // namespace nolu
