// The clean-up of the signals that end a run: the output file that the run
// has made and not yet finished is removed before the signal ends the
// program, so that a run cut short leaves no half-written file behind.
#pragma once

#include <csignal>
#include <string>

namespace tavrel {

// Holds back the ending signals (SIGINT, SIGTERM, SIGHUP) in this thread
// while it lives, so that a file is never made, put in place or removed
// halfway and the note of the unfinished output always tells it rightly.
class ending_signals_held {
  public:
    ending_signals_held();
    ~ending_signals_held();
    ending_signals_held(const ending_signals_held &) = delete;
    ending_signals_held &operator=(const ending_signals_held &) = delete;

  private:
    sigset_t previous_{};
};

// With the signals held: `path`, just made, is now the unfinished output
// that an ending signal removes. Every path the system has just opened fits.
void arm_unfinished(const std::string &path);

// With the signals held: the unfinished output is finished or gone, and an
// ending signal removes nothing.
void disarm_unfinished();

// Removes the output file that this run left unfinished, if any, through
// what a signal handler would remove; for a run that ends at once, as when
// memory runs out.
void discard_unfinished_output();

// Makes SIGINT, SIGTERM and SIGHUP remove the unfinished output before they
// end the program as they would have; a signal that the program was started
// with ignored stays ignored.
void remove_unfinished_output_on_signals();

} // namespace tavrel
