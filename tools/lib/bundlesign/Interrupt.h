// Interrupts of a long-running tool, turned into an orderly stop.
//
// After `install`, the signals that would end the process without a word
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
// SIGVTALRM, SIGPROF, SIGXCPU) only set a flag (and make a blocked read or
// write return with EINTR), and SIGXFSZ is ignored, so that a write past
// the file-size limit fails as any failed write does.  Work that may take
// long calls `check` between steps; once a signal came it fails with
// "interrupted", so the code on the way up removes what it made.
// `reraise` then ends the process with the signal's own default action, as
// if it had not been caught.
#ifndef INTERRUPT_H
#define INTERRUPT_H

#include "Outcome.h"

namespace Interrupt {

void install();
Outcome<void> check();
// Returns only when no signal came.
void reraise();

} // namespace Interrupt

#endif
