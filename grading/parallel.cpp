#include "grading/parallel.h"

#if defined(__linux__)
#include <sched.h>
#endif

#if QX_MARK_THREADS
#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <signal.h>
#endif

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#endif

namespace qx_mark::grading {

unsigned AvailableJobs() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
#if QX_MARK_THREADS
  const unsigned count = std::thread::hardware_concurrency();
  if (count > 0) return count;
#endif
  return 1;
}

bool PieceResults::Add(Result* piece) {
  if (ended_) return false;
  rows_ += piece->rows;
  ungraded_ += piece->ungraded;
  absent_ += piece->absent;
  passed_ += piece->passed;
  for (Result::Problem& p : piece->problems) {
    if (problems_.size() >= keepProblems_) break;
    problems_.push_back(std::move(p));
  }
  const Status status = piece->status;
  if (status == Status::kAllGraded || status == Status::kSomeUngraded) return true;
  ended_ = true;
  status_ = status;
  message_ = piece->message;
  return false;
}

void PieceResults::Into(Result* result, bool stopped, Status reason, const std::string& message) {
  result->rows = rows_;
  result->absent = absent_;
  // The rows the header's run passed (above the header) stay counted, and
  // so do the titles it wrote with replacements, which come first.
  result->passed += passed_;
  result->ungraded += ungraded_;
  for (Result::Problem& p : problems_) {
    if (result->problems.size() >= keepProblems_) break;
    result->problems.push_back(std::move(p));
  }
  problems_.clear();
  result->message.clear();
  if (ended_) {
    result->status = status_;
    result->message = message_;
  } else if (stopped) {
    result->status = Status::kStopped;
  } else if (reason != Status::kAllGraded) {
    result->status = reason;
    result->message = message;
  } else {
    result->status = result->ungraded == 0 ? Status::kAllGraded : Status::kSomeUngraded;
  }
}

#if QX_MARK_THREADS

namespace {

// A piece of the input and what grading it gave, from the splitter to a
// worker to the output.
struct Slot {
  std::unique_ptr<char[]> input;
  csv::Piece piece;
  std::string output;
  std::string diagnostics;
  Result result;
  bool graded = false;
  // Its output outgrew the slot: its worker took the turn to write and
  // writes through from then on. Also a piece graded on the calling thread
  // while the output is written at places: its rows went through the run's
  // buffer.
  bool streaming = false;
  // Where the output is written at places: where this piece's rows start,
  // and whether they are written there (written with errno writeError if
  // that failed).
  uint64_t at = 0;
  bool written = false;
  int writeError = 0;
};

class Pool;

// A worker's sink: into the slot it grades, or through to the run's buffer
// once the slot streams.
class SlotSink : public csv::Sink {
 public:
  SlotSink(Pool* pool, bool output) : pool_(pool), output_(output) {}
  void Use(Slot* slot) { slot_ = slot; }
  bool Write(const char* data, std::size_t size) override;

 private:
  Pool* pool_;
  bool output_;
  Slot* slot_ = nullptr;
};

// The run: the calling thread cuts pieces into free slots and queues them;
// workers grade them; whichever thread finishes the piece next in input
// order writes it, and every graded piece after it. One thread at a time
// holds that turn, so the run's buffers need no lock of their own.
class Pool {
 public:
  Pool(csv::Splitter* splitter, csv::Buffer* output, OutputText* placed, csv::Buffer* diagnostics,
       const Options& options, const PieceGraderMaker& make, PieceGrader* here)
      : splitter_(splitter),
        out_(output),
        placed_(placed),
        diag_(diagnostics),
        stop_(options.stop),
        make_(make),
        here_(here),
        // With a core to spare, the calling thread only cuts the input.
        // Without one, it takes a worker's place: it grades whenever it
        // would wait for a slot, instead of taking a core from a worker in
        // turns (8 cores, 10 M rows: 0.18 s with 8 workers, 0.16 s so).
        helps_(options.jobs > 1 &&
               options.jobs >= (options.cores != 0 ? options.cores : AvailableJobs())),
        workerLimit_(helps_ ? options.jobs - 1 : options.jobs),
        // Every worker grading and as many chunks again done or read ahead,
        // so that a worker held up by the system holds up no other.
        maxSlots_(2 * std::size_t{options.jobs} + 2),
        // Past these a piece's rows and reports are not held but written in
        // their turn; a chunk's rows usually take twice its bytes.
        outputLimit_(4 * options.chunkBytes + options.writeBuffer),
        outputReserve_(2 * options.chunkBytes + options.writeBuffer),
        diagnosticsLimit_(2 * options.chunkBytes + (std::size_t{1} << 16)),
        results_(options.keepProblems) {}

  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    queued_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // False if not even one chunk's buffer could be had; then nothing was
  // read and the caller grades on its own thread.
  bool Run(Result* result);

  // SlotSink's part: keeps what a piece writes, up to the limit.
  bool Keep(Slot* slot, bool output, const char* data, std::size_t size);

 private:
  // A thread's row loop and the sinks it writes to.
  struct Worker {
    explicit Worker(Pool* pool) : out(pool, true), diag(pool, false) {}
    SlotSink out;
    SlotSink diag;
    std::unique_ptr<PieceGrader> grader;
  };

  bool Stopped() const { return stop_ != nullptr && *stop_ != 0; }
  // Whether the piece at the head of the order can be passed on.
  bool Ready(const Slot* slot) const {
    return slot->graded && (placed_ == nullptr || slot->written);
  }
  Slot* PlaceNext();
  void WritePlaced();
  Slot* FreeSlot();
  void Dispatch(Slot* slot);
  void Work(Worker* worker);
  void Graded(Slot* slot);
  bool Write(Slot* slot);
  bool AwaitTurn(Slot* slot);
  void StartWorker();
  bool Help(std::unique_lock<std::mutex>* lock);

  csv::Splitter* splitter_;
  csv::Buffer* out_;
  // The output below out_, when it is written at places; else null.
  OutputText* placed_;
  csv::Buffer* diag_;
  const volatile std::sig_atomic_t* stop_;
  const PieceGraderMaker& make_;
  PieceGrader* here_;
  bool helps_;
  unsigned workerLimit_;
  std::size_t maxSlots_;
  std::size_t outputLimit_;
  std::size_t outputReserve_;
  std::size_t diagnosticsLimit_;
  std::atomic<bool> cancel_{false};

  std::mutex mutex_;
  std::mutex writeMutex_;            // held around a placed write (WritePlaced)
  std::condition_variable queued_;   // a piece to grade, or closing
  std::condition_variable changed_;  // a slot graded, written or freed; the turn passed
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<Slot*> free_;
  std::deque<Slot*> queue_;  // to grade, in input order
  std::deque<Slot*> order_;  // to write, in input order
  // Where the output is written at places: the pieces whose place is not
  // known yet, in input order; where the next one starts; and whether no
  // more are placed (a piece that ends the run, a write that failed).
  std::deque<Slot*> unplaced_;
  uint64_t next_ = 0;
  bool placingEnded_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::unique_ptr<Worker> helper_;
  std::vector<std::thread> threads_;
  unsigned idle_ = 0;
  bool first_ = true;     // no piece was dispatched yet
  bool writing_ = false;  // a thread holds the turn to write
  bool ended_ = false;    // a piece ended the run: nothing after it is written
  bool closing_ = false;

  // The holder of the turn's: totals, and what ended the run.
  PieceResults results_;
};

bool SlotSink::Write(const char* data, std::size_t size) {
  return pool_->Keep(slot_, output_, data, size);
}

bool Pool::Keep(Slot* slot, bool output, const char* data, std::size_t size) {
  if (!slot->streaming) {
    std::string& kept = output ? slot->output : slot->diagnostics;
    bool held = false;
    try {
      kept.append(data, size);
      held = true;
    } catch (const std::bad_alloc&) {
      // No memory to hold more: written in its turn like a piece too large.
    }
    if (held && kept.size() <= (output ? outputLimit_ : diagnosticsLimit_)) return true;
    if (!AwaitTurn(slot)) {
      errno = ECANCELED;  // the run ended before this piece's turn came
      return false;
    }
    out_->Append(slot->output);
    diag_->Append(slot->diagnostics);
    slot->output.clear();
    slot->diagnostics.clear();
    if (!held) (output ? out_ : diag_)->Append(data, size);
    return !out_->failed();
  }
  if (output) {
    out_->Append(data, size);
    return !out_->failed();
  }
  diag_->Append(data, size);
  return true;
}

bool Pool::Run(Result* out) {
  Status reason = Status::kAllGraded;
  std::string message;
  if (placed_ != nullptr) {
    // What is before the rows goes first: the pieces are placed after it.
    out_->Flush();
    next_ = placed_->at();
    if (out_->failed()) placingEnded_ = true;
  }
  for (bool first = true;; first = false) {
    Slot* slot = Stopped() ? nullptr : FreeSlot();
    if (slot == nullptr && first && !Stopped()) return false;
    if (slot == nullptr) break;
    const bool cut = splitter_->Next(slot->input.get(), &slot->piece);
    // Nothing writes to the slot's buffer until its piece is written: the
    // splitter only reads on, from the piece's end, when it cuts the next.
    slot->piece.inPlace = true;
    if (!cut || Stopped()) {
      std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(slot);
      if (!cut && !Stopped() && splitter_->error() != 0) {
        reason = Status::kReadError;
        message = std::strerror(splitter_->error());
      }
      break;
    }
    Dispatch(slot);
  }
  // Everything queued is written, unless a piece ends the run first; a stop
  // meanwhile cuts the pieces short.
  std::unique_lock<std::mutex> lock(mutex_);
  while (!ended_ && !order_.empty()) {
    if (Stopped()) cancel_.store(true, std::memory_order_relaxed);
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
  results_.Into(out, !ended_ && Stopped(), reason, message);
  cancel_.store(true, std::memory_order_relaxed);
  return true;
}

Slot* Pool::FreeSlot() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (ended_) return nullptr;
    if (!free_.empty()) {
      Slot* slot = free_.back();
      free_.pop_back();
      return slot;
    }
    if (slots_.size() < maxSlots_) {
      try {
        // Room for what a chunk's rows usually take, so that it is not
        // moved as it grows.
        auto slot = std::make_unique<Slot>();
        slot->input.reset(new char[splitter_->bufferBytes()]);
        slot->output.reserve(outputReserve_);
        slots_.push_back(std::move(slot));
        return slots_.back().get();
      } catch (const std::bad_alloc&) {
        // Under a memory limit: as many slots as there are, or none.
        maxSlots_ = slots_.size();
        if (slots_.empty()) return nullptr;
        continue;
      }
    }
    if (Stopped()) return nullptr;
    if (helps_ && !queue_.empty() && Help(&lock)) continue;
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

// Called with the lock held, by the calling thread when it has no slot to
// cut into: grades the first piece queued, as a worker would; false (and
// the calling thread waits instead) if there is no memory for its row loop.
bool Pool::Help(std::unique_lock<std::mutex>* lock) {
  if (helper_ == nullptr) {
    try {
      auto helper = std::make_unique<Worker>(this);
      helper->grader = make_(&helper->out, &helper->diag, &cancel_);
      helper_ = std::move(helper);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  Slot* slot = queue_.front();
  queue_.pop_front();
  lock->unlock();
  helper_->out.Use(slot);
  helper_->diag.Use(slot);
  slot->result = helper_->grader->GradePiece(slot->piece);
  Graded(slot);
  lock->lock();
  return true;
}

void Pool::Dispatch(Slot* slot) {
  bool here = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slot->output.clear();
    slot->diagnostics.clear();
    slot->graded = false;
    slot->streaming = false;
    slot->written = false;
    slot->writeError = 0;
    order_.push_back(slot);
    if (placed_ != nullptr) unplaced_.push_back(slot);
    if (threads_.empty() && (splitter_->finished() || first_)) {
      // The first piece, and the last if it comes before any thread: an
      // input of a chunk or two costs no thread.
      here = true;
      first_ = false;
    } else {
      queue_.push_back(slot);
      if (queue_.size() > idle_ && threads_.size() < workerLimit_) StartWorker();
      if (threads_.empty()) {
        here = true;  // no thread could be started
        queue_.pop_back();
      }
    }
  }
  if (here) {
    // Every piece before it is written (none was given to a thread), so its
    // rows go straight out.
    if (placed_ != nullptr) {
      std::lock_guard<std::mutex> lock(mutex_);
      slot->streaming = true;
      placed_->MoveTo(next_);
    }
    slot->result = here_->GradePiece(slot->piece);
    Graded(slot);
    return;
  }
  queued_.notify_one();
}

// Called with the lock held. The worker's row loop is made here, so that a
// lack of memory or of threads leaves fewer workers (none: then Dispatch
// grades on the calling thread) rather than a failed run. Workers take only
// the signals that concern the thread that causes them (a broken pipe, a
// fault, a write past the file size limit), so that a stop signal reaches
// the calling thread, which may be waiting for input.
void Pool::StartWorker() {
  std::unique_ptr<Worker> worker;
  try {
    worker = std::make_unique<Worker>(this);
    worker->grader = make_(&worker->out, &worker->diag, &cancel_);
    workers_.reserve(workers_.size() + 1);
    threads_.reserve(threads_.size() + 1);
  } catch (const std::bad_alloc&) {
    workerLimit_ = static_cast<unsigned>(threads_.size());
    return;
  }
#if defined(__unix__) || defined(__APPLE__)
  sigset_t blocked, old;
  sigfillset(&blocked);
  for (const int s :
       {SIGPIPE, SIGXFSZ, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
    sigdelset(&blocked, s);
  }
  pthread_sigmask(SIG_SETMASK, &blocked, &old);
#endif
  try {
    Worker* w = worker.get();
    threads_.emplace_back([this, w] { Work(w); });
    workers_.push_back(std::move(worker));
  } catch (const std::exception&) {
    workerLimit_ = static_cast<unsigned>(threads_.size());
  }
#if defined(__unix__) || defined(__APPLE__)
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
#endif
}

void Pool::Work(Worker* worker) {
  for (;;) {
    Slot* slot = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++idle_;
      queued_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      --idle_;
      if (closing_) return;
      slot = queue_.front();
      queue_.pop_front();
    }
    worker->out.Use(slot);
    worker->diag.Use(slot);
    slot->result = worker->grader->GradePiece(slot->piece);
    Graded(slot);
  }
}

// Marks slot graded; where the output is written at places, writes every
// piece whose place is now known; then if the turn is free (or already
// this thread's) passes on every piece ready at the head of the order.
void Pool::Graded(Slot* slot) {
  // Encoded here, on the worker's thread, so that its size is the bytes
  // written.
  if (placed_ != nullptr && !slot->streaming) placed_->Encode(&slot->output);
  std::unique_lock<std::mutex> lock(mutex_);
  slot->graded = true;
  if (placed_ != nullptr) {
    if (slot->streaming) {
      // Its rows went through the run's buffer from its place on: the
      // next piece starts where they end.
      lock.unlock();
      out_->Flush();
      lock.lock();
      slot->written = true;
      next_ = placed_->at();
      unplaced_.pop_front();
      const Status status = slot->result.status;
      if (out_->failed() || (status != Status::kAllGraded && status != Status::kSomeUngraded)) {
        placingEnded_ = true;
      }
    }
    lock.unlock();
    WritePlaced();
    lock.lock();
  }
  if (!slot->streaming) {
    if (writing_ || ended_ || order_.empty() || !Ready(order_.front())) return;
    writing_ = true;
  }
  while (!ended_ && !order_.empty() && Ready(order_.front())) {
    Slot* head = order_.front();
    lock.unlock();
    const bool more = Write(head);
    lock.lock();
    order_.pop_front();
    free_.push_back(head);
    if (!more) {
      ended_ = true;
      cancel_.store(true, std::memory_order_relaxed);
    }
    changed_.notify_all();
  }
  writing_ = false;
  changed_.notify_all();
}

// Called with the lock held: the next piece whose place is known, now
// given its place; null if none.
Slot* Pool::PlaceNext() {
  if (placingEnded_ || unplaced_.empty()) return nullptr;
  Slot* slot = unplaced_.front();
  if (!slot->graded || slot->streaming) return nullptr;
  unplaced_.pop_front();
  slot->at = next_;
  next_ += slot->output.size();
  // The pieces after one that ends the run are not written.
  const Status status = slot->result.status;
  if (status != Status::kAllGraded && status != Status::kSomeUngraded) placingEnded_ = true;
  return slot;
}

// Writes every piece whose place is known, each by the first thread to
// find it so, while the others grade; a write that fails ends the run
// when its turn comes.
void Pool::WritePlaced() {
  for (;;) {
    Slot* slot;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot = PlaceNext();
      if (slot == nullptr) return;
    }
    int error = 0;
    if (!slot->output.empty()) {
#if defined(__linux__)
      // Linux writes into one file's cache one write at a time, and a
      // thread that finds the file busy spins while the writer runs: a
      // quarter of the system time of an eight-thread run to a file went
      // so. Waiting here it sleeps, and the writes take as long.
      std::lock_guard<std::mutex> writing(writeMutex_);
#endif
      if (!placed_->WriteAt(slot->output.data(), slot->output.size(), slot->at)) {
        error = errno != 0 ? errno : EIO;
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    slot->written = true;
    slot->writeError = error;
    if (error != 0) {
      placingEnded_ = true;
      cancel_.store(true, std::memory_order_relaxed);
    }
    changed_.notify_all();
  }
}

// With the turn: passes on a graded piece; false when the run ends with it.
bool Pool::Write(Slot* slot) {
  if (!slot->streaming) {
    if (placed_ == nullptr) out_->Append(slot->output);
    diag_->Append(slot->diagnostics);
  }
  if (slot->writeError != 0) out_->Fail(slot->writeError);
  const bool more = results_.Add(&slot->result);
  if (slot->piece.paused) {
    out_->Flush();
    diag_->Flush();
  }
  if (out_->failed()) {
    results_.EndWith(Status::kWriteError);  // the caller words it
    return false;
  }
  return more;
}

// Waits until every piece before slot is written and takes the turn; false
// if the run ended first.
bool Pool::AwaitTurn(Slot* slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return ended_ || (!writing_ && order_.front() == slot); });
  if (ended_) return false;
  writing_ = true;
  slot->streaming = true;
  // Every piece before it is placed, and its rows go from where they end.
  if (placed_ != nullptr) placed_->MoveTo(next_);
  return true;
}

}  // namespace

bool GradeInParallel(csv::Splitter* splitter, csv::Buffer* output, OutputText* placed,
                     csv::Buffer* diagnostics, const Options& options, const PieceGraderMaker& make,
                     PieceGrader* here, Result* result) {
  Pool pool(splitter, output, placed, diagnostics, options, make, here);
  return pool.Run(result);
}

#else

bool GradeInParallel(csv::Splitter*, csv::Buffer*, OutputText*, csv::Buffer*, const Options&,
                     const PieceGraderMaker&, PieceGrader*, Result*) {
  return false;  // this build grades on one thread
}

#endif

}  // namespace qx_mark::grading
