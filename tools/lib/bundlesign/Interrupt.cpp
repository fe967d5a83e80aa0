/*
 * Records a caught signal in one flag that ordinary code polls, then lets the process die of that
 * same signal. The flag is never cleared, so after a signal each later check fails as well.
 */
#include "bundlesign/Interrupt.h"

#include <signal.h>

namespace {

// The handler may only touch an object of this kind; a later signal replaces the number of an
// earlier one.
volatile sig_atomic_t caught = 0;

const int handled[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGPIPE, SIGALRM,
                       SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};

void onSignal(int signal) { caught = signal; }

} // namespace

namespace Interrupt {

void install() {
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a copy blocked in read or write hears of it at once.
    action.sa_flags = 0;
    for (const int signal : handled) {
        sigaction(signal, &action, nullptr);
    }
    action.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &action, nullptr);
}

Outcome<void> check() {
    if (caught != 0) {
        return Outcome<void>::failure("interrupted");
    }
    return {};
}

void reraise() {
    const int signal = caught;
    if (signal == 0) {
        return;
    }
    // The default action must be restored first, or raise would just run onSignal again.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

} // namespace Interrupt
