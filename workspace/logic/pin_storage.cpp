#include "workspace/logic/pin_storage.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

namespace ostrel {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;

std::atomic<std::size_t> bodyBlocks{0};

// The storage a Scope has made the thread's, if any.
thread_local PinStorage *scopedStorage = nullptr;

// Advice only: where huge pages are not available nothing changes.
void preferHugePages(void *begin, std::size_t bytes)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(begin) + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(kHugePage - 1);
    if (to > from)
        madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    Q_UNUSED(begin);
    Q_UNUSED(bytes);
#endif
}

// Under AddressSanitizer the blocks come from the allocator, whose leak
// checker looks for references inside them; it does not look into mappings
// of our own, and every text a pin in one holds would seem lost.
#if defined(Q_OS_LINUX) && !defined(__SANITIZE_ADDRESS__)
#define OSTREL_MAPPED_BODY_BLOCKS 1
#endif

void *newBodyBlock()
{
    constexpr std::size_t size = PinStorage::kBodyBlockBytes;
#if defined(OSTREL_MAPPED_BODY_BLOCKS)
    // Mapped twice the size, then cut to an aligned block of its own
    // mapping (so the advice marks nothing of the allocator's heap).
    void *raw = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (at + size - 1) & ~std::uintptr_t(size - 1);
    if (aligned > at)
        munmap(raw, aligned - at);
    if (aligned + size < at + 2 * size)
        munmap(reinterpret_cast<void *>(aligned + size), at + 2 * size - aligned - size);
    void *block = reinterpret_cast<void *>(aligned);
    preferHugePages(block, size);
#else
    void *block = ::operator new(size, std::align_val_t(size));
#endif
    bodyBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void freeBodyBlock(void *block) noexcept
{
    bodyBlocks.fetch_sub(1, std::memory_order_relaxed);
#if defined(OSTREL_MAPPED_BODY_BLOCKS)
    munmap(block, PinStorage::kBodyBlockBytes);
#else
    ::operator delete(block, std::align_val_t(PinStorage::kBodyBlockBytes));
#endif
}

constexpr std::size_t kBodyAlign = alignof(std::max_align_t);

// Where `need` more units go in the current `block` (a new one, `next`
// units large, when they do not fit; `next` then doubles up to the
// largest). Counts them as used only once the caller adds them.
template<typename T>
T *room(QArrayDataPointer<T> &block, qsizetype &used, qsizetype &next, qsizetype need)
{
    if (!block.d || used + need > block.d->constAllocatedCapacity()) {
        const qsizetype units = next;
        next = std::min(2 * units, qsizetype(PinStorage::kLargestStringBlockUnits * sizeof(char16_t) / sizeof(T)));
        block = QArrayDataPointer<T>(QTypedArrayData<T>::allocate(units));
        if (!block.d)
            throw std::bad_alloc();
        used = 0;
        preferHugePages(block.ptr, std::size_t(units) * sizeof(T));
    }
    return block.ptr + used;
}

} // namespace

// At the start of each body block: the bodies in it, plus one while it is
// some storage's current block.
struct PinStorage::BodyBlock {
    std::atomic<std::size_t> refs{1};
    std::size_t used = 0;

    static constexpr std::size_t kFirst = (sizeof(std::atomic<std::size_t>) + sizeof(std::size_t) + kBodyAlign - 1)
        & ~(kBodyAlign - 1);

    void release() noexcept
    {
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            this->~BodyBlock();
            freeBodyBlock(this);
        }
    }
};

PinStorage &PinStorage::forThisThread()
{
    if (scopedStorage)
        return *scopedStorage;
    thread_local PinStorage storage;
    return storage;
}

PinStorage::Scope::Scope(PinStorage &storage) : m_previous(scopedStorage) { scopedStorage = &storage; }

PinStorage::Scope::~Scope() { scopedStorage = m_previous; }

std::size_t PinStorage::bodyBlocksInUse() noexcept { return bodyBlocks.load(std::memory_order_relaxed); }

PinStorage::PinStorage()
    : m_decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom)
{
}

PinStorage::~PinStorage()
{
    if (m_bodies)
        m_bodies->release();
}

QString PinStorage::fromUtf8(const char *text, qsizetype size)
{
    // Every UTF-8 byte gives at most one UTF-16 unit; one more for the
    // terminator QString::utf16() relies on.
    const qsizetype need = size + 1;
    if (size == 0 || need > kOwnStringUnits)
        return QString::fromUtf8(text, size);
    char16_t *const begin = room(m_strings, m_stringsUsed, m_nextStringBlockUnits, need);
    char16_t *out = begin;
    qsizetype i = 0;
    // QString::fromUtf8 drops one byte order mark at the start (only there).
    if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0)
        i = 3;
#if defined(__SSE2__)
    // Most of a pin's text is ASCII: sixteen bytes widened at a time.
    const __m128i zero = _mm_setzero_si128();
    while (size - i >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
        if (_mm_movemask_epi8(bytes))
            break; // a byte from 0x80 on
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpackhi_epi8(bytes, zero));
        out += 16;
        i += 16;
    }
#endif
    while (i < size && uchar(text[i]) < 0x80)
        *out++ = char16_t(uchar(text[i++]));
    if (i < size) {
        QChar *end = m_decoder.appendToBuffer(reinterpret_cast<QChar *>(out), QByteArrayView(text + i, size - i));
        out = reinterpret_cast<char16_t *>(end);
    }
    *out = u'\0';
    const qsizetype units = out - begin;
    m_stringsUsed += units + 1;
    m_strings.d->ref();
    return QString(QString::DataPointer(m_strings.d, begin, units));
}

QByteArray PinStorage::bytes(const char *data, qsizetype size)
{
    const qsizetype need = size + 1;
    if (size == 0 || need > 2 * kOwnStringUnits)
        return QByteArray(data, size);
    char *const begin = room(m_bytes, m_bytesUsed, m_nextByteBlockBytes, need);
    std::memcpy(begin, data, size_t(size));
    begin[size] = '\0';
    m_bytesUsed += need;
    m_bytes.d->ref();
    return QByteArray(QByteArray::DataPointer(m_bytes.d, begin, size));
}

void *PinStorage::allocateBody(std::size_t bytes)
{
    bytes = (bytes + kBodyAlign - 1) & ~(kBodyAlign - 1);
    if (bytes > kBodyBlockBytes - BodyBlock::kFirst)
        throw std::bad_alloc();
    if (!m_bodies || m_bodies->used + bytes > kBodyBlockBytes) {
        void *raw = newBodyBlock();
        if (m_bodies)
            m_bodies->release();
        m_bodies = new (raw) BodyBlock;
        m_bodies->used = BodyBlock::kFirst;
    }
    void *body = reinterpret_cast<char *>(m_bodies) + m_bodies->used;
    m_bodies->used += bytes;
    m_bodies->refs.fetch_add(1, std::memory_order_relaxed);
    return body;
}

void PinStorage::releaseBody(void *body) noexcept
{
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(body) & ~std::uintptr_t(kBodyBlockBytes - 1);
    reinterpret_cast<BodyBlock *>(at)->release();
}

} // namespace ostrel
