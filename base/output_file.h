// Finishing an output file: written under a unique temporary name beside its
// target and renamed into place on success, removed on failure, so that a
// failed run never leaves a file that looks complete.
//
// A symlink given as the target is followed: the temporary file lives beside
// the file it points to, which is replaced. A device, a FIFO or a socket is
// written directly (renaming over it would destroy it), and so is the name of
// a descriptor (/dev/stdout): such outputs get no index or side file beside
// them.
#pragma once

#include <string>
#include <vector>

// The descriptor a name stands for: /dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N or a symlink to one of them gives N (0, 1, 2 for the
// standard streams), any other name -1. Such a name is opened as it is:
// resolved through /proc a pipe's link names no file.
int descriptorOfName(const std::string& name);
// How messages call descriptor fd: "standard output", "descriptor 5".
std::string descriptorText(int fd);
// Why an output under the name of descriptor fd must not be opened, or empty
// when it may: the descriptor was closed when the process started, so its
// number now belongs to a file the run opened itself (an input).
std::string closedDescriptorCause(int fd);
// Whether an output of this name is written in place, with nothing beside it
// (no index, no side file): a descriptor's name, whatever file it leads to,
// or a name that is (or links to) a device, a FIFO or a socket. Decided by
// the name: /dev/stdout redirected to a file is still a stream.
bool writtenInPlace(const std::string& name);

class PendingOutput {
 public:
  PendingOutput() = default;
  // Creates the temporary file (mode 0666 less the umask, like fopen) beside
  // target and registers it for removal should the run end on a failure.
  // Throws RuntimeError naming target and the system error when the
  // temporary file cannot be created (errno holds the cause), or naming the
  // cause of closedDescriptorCause for a closed descriptor's name. The temporary
  // name ends in suffix, for writers that choose the format by the name
  // (".gz").
  explicit PendingOutput(const std::string& target, const std::string& suffix = std::string());
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;
  PendingOutput(PendingOutput&& other) noexcept;
  PendingOutput& operator=(PendingOutput&& other) noexcept;
  // Removes the temporary file unless commit has run.
  ~PendingOutput();

  // The name to write to: the temporary file, or the target itself when it is
  // written directly.
  const std::string& path() const { return path_; }
  // The name the output has once committed (a symlink's final target).
  const std::string& finalPath() const { return final_; }
  // The name the user gave.
  const std::string& target() const { return target_; }
  // True when the target is a device, FIFO, socket or descriptor's name
  // written in place.
  bool direct() const { return direct_; }
  bool active() const { return !path_.empty() && !done_; }

  // Renames the temporary file to its final name. The caller has closed and
  // checked the file first. Throws RuntimeError naming the file on failure
  // (the temporary file is then removed). A commit of its own
  // (CommitSection): a failed run's sweep waits for it.
  void commit();
  // Removes the temporary file (never a device, FIFO or socket). Idempotent.
  void discard() noexcept;
  // Removes the earlier file under the final name (a regular file only), for
  // a companion whose data file is about to take its name (commitInOrder).
  void removeEarlier() const noexcept;

 private:
  std::string target_;
  std::string final_;
  std::string path_;
  bool direct_ = false;
  bool done_ = false;
};

// Commits a data file (outputs[0]) and its companions (its index, statistics,
// side tables) in the listed order. The earlier files under the companions'
// names, and under stale (companions this run makes none of), are removed
// before the data file takes its name, so that a kill anywhere leaves the
// earlier set or the new data beside none or some of its new companions:
// never beside an earlier index, which readers would take for its own. The
// set is one commit (CommitSection): a catchable signal meanwhile ends the run
// only once it is done. A failure discards those not yet committed and
// rethrows.
void commitInOrder(PendingOutput* const* outputs, int count, const std::vector<std::string>& stale = {});
// The same over a list in which null entries (outputs not made) are passed
// over; nothing when none is left.
void commitInOrder(const std::vector<PendingOutput*>& outputs, const std::vector<std::string>& stale = {});
// Commits outputs that stand or fall together (a table and the side files
// made with it), in the listed order: a failure discards those not yet
// committed and removes again those this call committed, so that none is left
// looking complete, and rethrows. Outputs never opened (or already committed)
// are passed over. One commit, as commitInOrder's.
void commitTogether(PendingOutput* const* outputs, int count);
// The same over a list.
void commitTogether(const std::vector<PendingOutput*>& outputs);
