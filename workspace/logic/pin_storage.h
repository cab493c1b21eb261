#pragma once
// Where pins read from the store keep their texts and their shared bodies.
// A million pins read at once are millions of small allocations, and on the
// machines we run on most of a reload went to the first touch of each fresh
// page behind them. Here the texts of many pins share one large string
// block and the bodies one large body block, both advised onto huge pages:
// few, cheap page faults. Used by the workspace model and store codec, and by
// the import's workspace build for the pins it makes.
//
// A text is an ordinary QString whose data lies inside a shared block: it
// holds a reference to the block like any shared QString, detaches before a
// change when the block is shared, and the block is freed with the last
// string in it. A body block is freed with the last body in it.
#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <cstddef>

namespace ostrel {

class PinStorage
{
public:
    // The storage of the calling thread (each decoding worker fills its own):
    // the one a Scope has set, else the thread's own, which keeps its
    // unfilled blocks for the thread's life.
    static PinStorage &forThisThread();

    // Makes `storage` the calling thread's storage while it lives: texts and
    // bodies read meanwhile go into its blocks, and the blocks it has not
    // filled are let go with it (freed with the last value in them) rather
    // than kept by the thread.
    class Scope
    {
    public:
        explicit Scope(PinStorage &storage);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        PinStorage *m_previous;
    };

    PinStorage();
    ~PinStorage();
    PinStorage(const PinStorage &) = delete;
    PinStorage &operator=(const PinStorage &) = delete;

    // What QString::fromUtf8 gives for well-formed UTF-8 `text` (the JSON
    // reader has checked it), kept in the current string block. Like
    // fromUtf8 it drops a byte order mark at the very start.
    QString fromUtf8(const char *text, qsizetype size);
    // A copy of `bytes` as an ordinary QByteArray (terminated, shared,
    // detaching before a change) kept in the current byte block: for long
    // texts a pin keeps as UTF-8 until someone asks for them.
    QByteArray bytes(const char *data, qsizetype size);

    // Raw memory for one body; released with releaseBody from any thread.
    void *allocateBody(std::size_t bytes);
    static void releaseBody(void *body) noexcept;

    // The allocator of bodies made with std::allocate_shared: it holds no
    // state, so a pin's control block grows by nothing.
    template<typename T>
    struct BodyAllocator {
        using value_type = T;
        BodyAllocator() = default;
        template<typename U>
        BodyAllocator(const BodyAllocator<U> &) noexcept
        {
        }
        T *allocate(std::size_t n) { return static_cast<T *>(forThisThread().allocateBody(n * sizeof(T))); }
        void deallocate(T *p, std::size_t) noexcept { releaseBody(p); }
        template<typename U>
        bool operator==(const BodyAllocator<U> &) const noexcept
        {
            return true;
        }
    };

    // Sizes (exposed for tests): a thread's first string block holds this
    // many UTF-16 units and each next one twice as many, up to the largest
    // (a few pins read on a thread take little; a million fill large blocks,
    // most of which huge pages cover). A longer text gets an allocation of
    // its own. A body block is this many bytes, aligned to its size (a body
    // finds its block from its address).
    static constexpr qsizetype kFirstStringBlockUnits = 32 * 1024;
    static constexpr qsizetype kLargestStringBlockUnits = 4 << 20;
    static constexpr qsizetype kOwnStringUnits = 16 * 1024;
    static constexpr std::size_t kBodyBlockBytes = std::size_t(2) << 20;

    // Body blocks not yet freed, in the whole process (for tests).
    static std::size_t bodyBlocksInUse() noexcept;

private:
    struct BodyBlock;
    QString::DataPointer m_strings; // the current string block, one reference held
    qsizetype m_stringsUsed = 0;
    qsizetype m_nextStringBlockUnits = kFirstStringBlockUnits;
    QByteArray::DataPointer m_bytes; // the current byte block, one reference held
    qsizetype m_bytesUsed = 0;
    qsizetype m_nextByteBlockBytes = 2 * kFirstStringBlockUnits;
    BodyBlock *m_bodies = nullptr;   // the current body block, one reference held
    QStringDecoder m_decoder;
};

} // namespace ostrel
