// The store's verified copy in one overlapped pass.
//
// The caller's thread reads the source in blocks and hashes each block; a
// writer thread writes the blocks to the temporary file while the next ones
// are read; a checker thread reads the temporary file back through its own
// handle, block by block behind the writer, and hashes what it finds there.
// The copy's bytes are therefore checked as they were written, and the
// disk is set writing behind the writer, so that the one flush at the end
// waits for the last stretch only. Memory stays a few blocks at any file
// size. A file of a few blocks goes through the same steps on the caller's
// thread alone.
//
// The check reads the copy back from the system's file cache, not from the
// platters: the bytes it reads are the ones the flush then writes out, and
// a flush that cannot write them reports the error. That is what the copy
// promised before (its check also ran before the flush), and a copy whose
// bytes differ from the source's, however that came to be, still never
// takes its name.
//
// A source that changes while it is copied is caught by its size and
// modification time: both must be what the caller examined before the copy
// began, before and after the last block is read, and the source must end
// exactly where that size says. A caller that hashed the source before
// (the check whether the newest copy holds the same content) passes that
// hash, and the copy must match it too.

#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "backup/store_internal.h"
#include "file_system.h"
#include "sha256.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace nolu::backup::detail {

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;
// Blocks between the reader and the writer: enough that neither waits for
// the other's short stalls, few enough that memory stays flat.
constexpr std::size_t kSlots = 4;

[[noreturn]] void fail_with(const std::error_code& ec, const char* what, const fs::path& path) {
    throw_error(ec, what, path);
}

// Gives the new file the source's times and attributes, as the system's
// own copy keeps them. After the data: a later write would move the time on.
std::error_code take_times_and_attributes(const fsys::File& from, fsys::File& to) {
    if (std::error_code ec = fsys::detail::injected(fsys::testing::Op::set_times)) return ec;
#ifdef _WIN32
    FILE_BASIC_INFO info{};
    HANDLE in = reinterpret_cast<HANDLE>(from.native_handle());
    HANDLE out = reinterpret_cast<HANDLE>(to.native_handle());
    if (!::GetFileInformationByHandleEx(in, FileBasicInfo, &info, sizeof info))
        return {static_cast<int>(::GetLastError()), std::system_category()};
    constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    info.FileAttributes &= kKept;
    if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    info.ChangeTime.QuadPart = 0;  // left to the system
    if (!::SetFileInformationByHandle(out, FileBasicInfo, &info, sizeof info))
        return {static_cast<int>(::GetLastError()), std::system_category()};
#else
    struct stat st {};
    const int in = static_cast<int>(from.native_handle());
    const int out = static_cast<int>(to.native_handle());
    if (::fstat(in, &st) != 0) return {errno, std::system_category()};
    if (::fchmod(out, st.st_mode & 07777) != 0) return {errno, std::system_category()};
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out, times) != 0) return {errno, std::system_category()};
#endif
    return {};
}

// Blocks kept from one copy to the next. Fresh memory costs a page fault
// per page on first touch, which on a virtual machine is dear enough to
// make a small copy slower than it was; one copy's worth is kept.
class BlockPool {
  public:
    static std::unique_ptr<unsigned char[]> take() {
        {
            std::lock_guard lock(mutex());
            if (!spare().empty()) {
                std::unique_ptr<unsigned char[]> block = std::move(spare().back());
                spare().pop_back();
                return block;
            }
        }
        return std::unique_ptr<unsigned char[]>(new unsigned char[kBlock]);
    }
    static void give_back(std::unique_ptr<unsigned char[]> block) {
        std::lock_guard lock(mutex());
        if (block && spare().size() < kSlots + 1) spare().push_back(std::move(block));
    }

  private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::unique_ptr<unsigned char[]>>& spare() {
        static std::vector<std::unique_ptr<unsigned char[]>> blocks;
        return blocks;
    }
};

// What the three parties share. Every wait also ends when one of them failed.
class Pipeline {
  public:
    Pipeline() {
        for (auto& slot : slots_) slot.data = BlockPool::take();
    }
    ~Pipeline() {
        for (auto& slot : slots_) BlockPool::give_back(std::move(slot.data));
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    struct Slot {
        std::unique_ptr<unsigned char[]> data;
        std::size_t length = 0;
        bool full = false;
        bool last = false;  // the end of the source; length may be 0
    };

    // Reader: the next free slot, or null when the copy failed elsewhere.
    Slot* take_empty(std::size_t sequence) {
        std::unique_lock lock(mutex_);
        Slot& slot = slots_[sequence % kSlots];
        changed_.wait(lock, [&] { return !slot.full || failed_; });
        return failed_ ? nullptr : &slot;
    }
    void hand_over(Slot& slot) {
        {
            std::lock_guard lock(mutex_);
            slot.full = true;
        }
        changed_.notify_all();
    }

    // Writer: the next filled slot, or null when the copy failed elsewhere.
    Slot* take_full(std::size_t sequence) {
        std::unique_lock lock(mutex_);
        Slot& slot = slots_[sequence % kSlots];
        changed_.wait(lock, [&] { return slot.full || failed_; });
        return failed_ ? nullptr : &slot;
    }
    void written(Slot& slot) {
        {
            std::lock_guard lock(mutex_);
            written_ += slot.length;
            writing_done_ = slot.last;
            slot.full = false;
            slot.length = 0;
            slot.last = false;
        }
        changed_.notify_all();
    }

    // Checker: how many bytes may be read back, once at least `wanted` are
    // written or the writing is done; absent when the copy failed elsewhere.
    std::optional<std::uint64_t> wait_written(std::uint64_t wanted) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return written_ >= wanted || writing_done_ || failed_; });
        if (failed_) return std::nullopt;
        return written_;
    }
    bool writing_done() {
        std::lock_guard lock(mutex_);
        return writing_done_;
    }

    // The first failure wins; the others only stop.
    void fail(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            if (!error_) error_ = std::move(error);
            failed_ = true;
        }
        changed_.notify_all();
    }
    void rethrow() {
        std::lock_guard lock(mutex_);
        if (error_) std::rethrow_exception(error_);
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Slot slots_[kSlots];
    std::uint64_t written_ = 0;
    bool writing_done_ = false;
    bool failed_ = false;
    std::exception_ptr error_;
};

// Joins the thread whatever way the scope ends.
class Joined {
  public:
    explicit Joined(std::thread thread) : thread_(std::move(thread)) {}
    ~Joined() {
        if (thread_.joinable()) thread_.join();
    }
    void join() { thread_.join(); }
    Joined(const Joined&) = delete;
    Joined& operator=(const Joined&) = delete;

  private:
    std::thread thread_;
};

// Starts the disk writing the copy while the rest is still being read, so
// that the one flush at the end waits for the last stretch only: left
// alone, the system would hold back a copy of hundreds of megabytes until
// the flush and only then write all of it while the copy waits. Only a
// hint: what fails here fails again in the flush, which reports it.
class WriteBehind {
  public:
    explicit WriteBehind(const fsys::File& out) : out_(out) {}
    void written(std::uint64_t total) {
#ifdef __linux__
        const int fd = static_cast<int>(out_.native_handle());
        while (total - started_ >= kStretch) {
            ::sync_file_range(fd, static_cast<off64_t>(started_), kStretch, SYNC_FILE_RANGE_WRITE);
            started_ += kStretch;
        }
#else
        // The Windows cache manager writes behind on its own.
        (void)total;
#endif
    }

  private:
    static constexpr std::uint64_t kStretch = 16ull << 20;
    const fsys::File& out_;
    std::uint64_t started_ = 0;
};

void write_blocks(Pipeline& pipe, const fsys::File& in, fsys::File& out, const fs::path& temp) {
    WriteBehind behind(out);
    std::uint64_t total = 0;
    for (std::size_t sequence = 0;; ++sequence) {
        Pipeline::Slot* slot = pipe.take_full(sequence);
        if (!slot) return;
        if (slot->length > 0) {
            if (std::error_code ec = out.write_all(slot->data.get(), slot->length))
                fail_with(ec, "cannot write", temp);
            total += slot->length;
        }
        if (slot->last) {
            if (std::error_code ec = take_times_and_attributes(in, out))
                fail_with(ec, "cannot set the times of", temp);
            // On the disk before it can take its final name: after a power
            // cut a copy under that name must hold what its sidecar says.
            if (std::error_code ec = out.sync()) fail_with(ec, "cannot flush", temp);
            if (std::error_code ec = out.close()) fail_with(ec, "cannot write", temp);
            pipe.written(*slot);
            return;
        }
        pipe.written(*slot);
        behind.written(total);
    }
}

// Reads the copy back behind the writer; returns its hash and length.
std::pair<std::string, std::uint64_t> check_blocks(Pipeline& pipe, const fs::path& from,
                                                   const fs::path& temp,
                                                   std::uint64_t expected_size) {
    // The first block (or the whole of a smaller file) is written before
    // anything is read back.
    if (!pipe.wait_written(std::min<std::uint64_t>(kBlock, expected_size)))
        return {std::string(), 0};
    run_hook(testing::CopyStep::before_verify, from, temp);
    std::error_code ec;
    fsys::File back = fsys::File::open(temp, fsys::File::Mode::read, ec);
    if (ec) fail_with(ec, "cannot open", temp);
    std::unique_ptr<unsigned char[]> buffer = BlockPool::take();
    struct GiveBack {
        std::unique_ptr<unsigned char[]>& block;
        ~GiveBack() { BlockPool::give_back(std::move(block)); }
    } give_back{buffer};
    Sha256 hash;
    std::uint64_t done = 0;
    for (;;) {
        const std::optional<std::uint64_t> written = pipe.wait_written(done + kBlock);
        if (!written) return {std::string(), 0};
        const bool finished = pipe.writing_done();
        // Read only what is written already, and to the end once it is all
        // written (a copy longer than what was written is no match either).
        const std::size_t want =
            finished ? kBlock
                     : static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, *written - done));
        const std::size_t n = back.read(buffer.get(), want, ec);
        if (ec) fail_with(ec, "cannot read", temp);
        if (n == 0) {
            if (finished) break;
            // Shorter than what was written (someone cut it): read on to
            // whatever end it has once the writing is done.
            if (!pipe.wait_written(std::numeric_limits<std::uint64_t>::max()))
                return {std::string(), 0};
            continue;
        }
        hash.update(buffer.get(), n);
        done += n;
    }
    return {hash.hex_digest(), done};
}

}  // namespace

QString copy_and_verify(const fs::path& from, const fs::path& temp, const SourceFacts& expected,
                        const std::optional<QString>& expected_hash,
                        const QString& incomplete_text) {
    TempFileGuard guard(temp);
    run_hook(testing::CopyStep::before_copy, from, temp);

    std::error_code ec;
    fsys::File in = fsys::File::open(from, fsys::File::Mode::read, ec);
    if (ec) fail_with(ec, "cannot open", from);
    const auto unchanged_source = [&] {
        fsys::Facts now;
        if (std::error_code err = in.facts(now)) fail_with(err, "cannot examine", from);
        return now.size == expected.size && now.mtime_ns == expected.mtime_ns;
    };
    if (!unchanged_source()) throw IncompleteCopy(incomplete_text);
    fsys::File out = fsys::File::open(temp, fsys::File::Mode::create_new, ec);
    if (ec) fail_with(ec, "cannot create", temp);
    // The bulk copy as a whole, for the faults that tests inject into it.
    if ((ec = fsys::detail::injected(fsys::testing::Op::copy)))
        fail_with(ec, "cannot copy to", temp);

    Pipeline pipe;
    const auto guarded = [&pipe](auto&& step) {
        try {
            step();
        } catch (...) {
            pipe.fail(std::current_exception());
        }
    };
    Sha256 source_hash;
    std::uint64_t read_total = 0;
    const auto read_blocks = [&] {
        for (std::size_t sequence = 0;; ++sequence) {
            Pipeline::Slot* slot = pipe.take_empty(sequence);
            if (!slot) return;
            std::size_t filled = 0;
            bool end = false;
            // A full block, or the end of the source.
            while (filled < kBlock) {
                const std::size_t n = in.read(slot->data.get() + filled, kBlock - filled, ec);
                if (ec) fail_with(ec, "cannot read", from);
                if (n == 0) {
                    end = true;
                    break;
                }
                filled += n;
            }
            source_hash.update(slot->data.get(), filled);
            read_total += filled;
            // Longer than examined: the source is being written to.
            if (read_total > expected.size) throw IncompleteCopy(incomplete_text);
            slot->length = filled;
            slot->last = end;
            if (end && !unchanged_source()) throw IncompleteCopy(incomplete_text);
            pipe.hand_over(*slot);
            if (end) return;
        }
    };
    std::pair<std::string, std::uint64_t> copy_check;
    const auto write_all_blocks = [&] { write_blocks(pipe, in, out, temp); };
    const auto check_all_blocks = [&] {
        copy_check = check_blocks(pipe, from, temp, expected.size);
    };
    if (expected.size < (kSlots - 1) * kBlock) {
        // A small file fits the slots whole: the three steps run one after
        // the other on this thread, as handing blocks between threads that
        // a busy machine wakes late would cost more than it saves.
        guarded(read_blocks);
        guarded(write_all_blocks);
        guarded(check_all_blocks);
    } else {
        Joined writer(std::thread([&] { guarded(write_all_blocks); }));
        Joined checker(std::thread([&] { guarded(check_all_blocks); }));
        guarded(read_blocks);
        writer.join();
        checker.join();
    }
    pipe.rethrow();

    const QString hash = QString::fromLatin1(source_hash.hex_digest());
    if (read_total != expected.size || copy_check.second != expected.size ||
        QString::fromLatin1(copy_check.first) != hash || (expected_hash && *expected_hash != hash))
        throw IncompleteCopy(incomplete_text);
    guard.release();
    return hash;
}

}  // namespace nolu::backup::detail
