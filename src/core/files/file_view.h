#pragma once

#include <QFile>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

#if defined(Q_OS_UNIX)
#include <csetjmp>
#endif

namespace core
{

namespace detail
{
#if defined(Q_OS_UNIX)
// The calling thread's guarded bytes: a fault in them jumps to `jump`.
void armViewGuard(sigjmp_buf* jump, const char* begin, const char* end);
void disarmViewGuard();
#endif
} // namespace detail

// What tells that a file changed under a reader: which file it is (device
// and inode, or volume and file index), its size and when it was last
// written.
struct FileStamp {
    bool valid = false;
    uint64_t volume = 0, index = 0;
    int64_t size = 0;
    int64_t written = 0; // in the system's own units

    bool sameFile(const FileStamp& o) const
    {
        return valid && o.valid && volume == o.volume && index == o.index;
    }
    bool sameState(const FileStamp& o) const
    {
        return sameFile(o) && size == o.size && written == o.written;
    }
};
// The file open in `file`.
FileStamp stampOf(const QFile& file);
// The file `path` names now.
FileStamp stampOf(const QString& path);

// Bytes of an open file seen through a read-only mapping: reading them costs
// no copy, where reading a large file into buffers costs about a fifth of
// parsing it. Where the system maps no files, or the mapping fails, the view
// is not valid and the caller reads the bytes instead.
//
// A file cut short while it is mapped leaves pages with no bytes behind
// them, and reading one faults (SIGBUS), which would end the program. Read
// the view only inside guarded(): the fault then ends the reading function
// and guarded() returns false.
class FileView
{
  public:
    // Maps the bytes [offset, offset + length) of `file`, which stays open.
    FileView(const QFile& file, int64_t offset, std::size_t length);
    ~FileView();
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;

    bool valid() const { return data_ != nullptr; }
    // The byte at `offset` of the view; the view holds length bytes from there.
    const char* data() const { return data_; }
    std::size_t size() const { return length_; }

    // Runs f(), which reads this view; false, with f() ended where it read,
    // when it read past the file's end. f() is left by a jump, not a return:
    // nothing on its frames may need destroying (no strings, no containers of
    // its own; those it fills by reference stay valid), it must not hold a
    // lock, and it must read no other view meanwhile.
    template <class F> bool guarded(F&& f) const
    {
#if defined(Q_OS_UNIX)
        sigjmp_buf jump;
        if (sigsetjmp(jump, 1) != 0) {
            ::core::detail::disarmViewGuard();
            return false;
        }
        ::core::detail::armViewGuard(&jump, static_cast<const char*>(mapping_),
                                     static_cast<const char*>(mapping_) + mappingLength_);
        f();
        ::core::detail::disarmViewGuard();
        return true;
#else
        f();
        return true;
#endif
    }

  private:
    const char* data_ = nullptr;
    // Whole pages: vector reads of the view (memchr) start and end on them.
    void* mapping_ = nullptr;
    std::size_t mappingLength_ = 0;
    std::size_t length_ = 0;
};

} // namespace core
