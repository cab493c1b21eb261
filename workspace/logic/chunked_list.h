#pragma once
// A list of immutable shared values kept in shared chunks. A copy shares the
// whole list; an edit of one place copies the one chunk it falls in and the
// array of chunk pointers (a few hundred at 100,000 values), never the
// values of the other chunks. Two lists that hold the same chunk hold the
// same values there, so a comparison of two lists skips shared chunks by
// identity (see pin_list_difference.h). Reads look like QList's: size, at,
// operator[], first/last and const random-access iterators. An edit changes
// this value only: copies made before keep what they held.
//
// Chunks are plain QLists that are never changed once in a list: a list of
// up to two chunks' worth made from a QList shares that QList as it is.
#include <QList>
#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace ostrel {

template<typename T>
class ChunkedList
{
public:
    // A list made whole is cut into chunks of this many values; an edit lets
    // a chunk grow to twice that before it is cut again, and a chunk an edit
    // leaves below a quarter of it takes a neighbour in.
    static constexpr qsizetype kChunk = 512;
    using Chunk = QList<T>;

    using value_type = T;
    using size_type = qsizetype;
    using difference_type = qsizetype;
    using const_reference = const T &;
    using reference = const T &;
    using const_pointer = const T *;
    using pointer = const T *;

    class const_iterator;
    using iterator = const_iterator;

    ChunkedList() = default;
    // Whole lists (an import, a refresh, a list read from the store).
    ChunkedList(const QList<T> &list) { assign(QList<T>(list)); }
    ChunkedList(QList<T> &&list) { assign(std::move(list)); }
    ChunkedList(std::initializer_list<T> values) { assign(QList<T>(values)); }
    // The values of `parts` in order, each part let go of once it is in
    // (no QList of them all is ever made: a list read in parts).
    static ChunkedList joined(std::vector<QList<T>> &&parts)
    {
        auto body = std::make_shared<Body>();
        for (QList<T> &part : parts)
            cut(std::move(part), body->chunks);
        ChunkedList list;
        if (!body->chunks.empty()) {
            finish(*body);
            list.d = std::move(body);
        }
        return list;
    }

    qsizetype size() const { return d ? d->ends.back() : 0; }
    qsizetype count() const { return size(); }
    qsizetype length() const { return size(); }
    bool isEmpty() const { return !d; }
    bool empty() const { return !d; }

    const T &at(qsizetype i) const
    {
        Q_ASSERT(i >= 0 && i < size());
        const auto [c, offset] = locate(i);
        return d->chunks[c].at(offset);
    }
    const T &operator[](qsizetype i) const { return at(i); }
    const T &first() const { return at(0); }
    const T &constFirst() const { return at(0); }
    const T &front() const { return at(0); }
    // The value at `i`, or a default one when there is none.
    T value(qsizetype i) const { return i >= 0 && i < size() ? at(i) : T(); }
    const T &last() const { return at(size() - 1); }
    const T &constLast() const { return at(size() - 1); }
    const T &back() const { return at(size() - 1); }

    const_iterator begin() const { return const_iterator(d.get(), 0); }
    const_iterator end() const { return const_iterator(d.get(), size()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const_iterator constBegin() const { return begin(); }
    const_iterator constEnd() const { return end(); }

    // The values as one QList (shared, not copied, when the list is one chunk).
    QList<T> toList() const
    {
        if (!d)
            return {};
        if (d->chunks.size() == 1)
            return d->chunks.front();
        QList<T> all;
        all.reserve(size());
        for (const Chunk &c : d->chunks)
            all.append(c);
        return all;
    }

    // --- Edits: each changes this value only ----------------------------------
    // Replaces the values [from, to) with `values`: the core of every edit.
    void replaceRange(qsizetype from, qsizetype to, const QList<T> &values);
    void replace(qsizetype i, const T &value) { replaceRange(i, i + 1, QList<T>{value}); }
    void insert(qsizetype i, const T &value) { replaceRange(i, i, QList<T>{value}); }
    void removeAt(qsizetype i) { replaceRange(i, i + 1, QList<T>()); }
    void append(const T &value) { replaceRange(size(), size(), QList<T>{value}); }
    void append(const QList<T> &values) { replaceRange(size(), size(), values); }
    ChunkedList &operator<<(const T &value)
    {
        append(value);
        return *this;
    }
    void clear() { d.reset(); }
    // Removes every value `remove` accepts; unchanged (still sharing every
    // chunk) when it accepts none. Reads the whole list.
    template<typename Predicate>
    qsizetype removeIf(Predicate remove);

    // --- Identity ----------------------------------------------------------
    // True when both values are the same list (one is a copy of the other,
    // no edit between): they hold the same values.
    bool isSharedWith(const ChunkedList &other) const { return d == other.d; }
    // The chunks, in order (for comparisons that skip shared chunks).
    qsizetype chunkCount() const { return d ? qsizetype(d->chunks.size()) : 0; }
    const Chunk &chunk(qsizetype c) const { return d->chunks[size_t(c)]; }
    // The index of the first value of chunk `c`.
    qsizetype chunkStart(qsizetype c) const { return c > 0 ? d->ends[size_t(c) - 1] : 0; }
    // The chunk holding index `i` (i < size()), and `i`'s offset in it.
    std::pair<qsizetype, qsizetype> chunkOf(qsizetype i) const
    {
        const auto [c, offset] = locate(i);
        return {qsizetype(c), offset};
    }
    // True when two chunks are one: the same values, known without reading them.
    static bool sameChunk(const Chunk &a, const Chunk &b) { return a.constData() == b.constData() && a.size() == b.size(); }

    // --- Memos: something worked out once per chunk (an index of its values) --
    // Calls `make(chunk)` for each chunk that has no memo yet (all of them,
    // so that later calls make none but for chunks later edits make), then
    // `visit(c, memo)` for the chunks from `firstChunk` on, in order, until
    // it returns false. A memo stays with its chunk in the lists that later
    // edits make from this one, while they share the chunk. One kind of memo
    // per element type; safe to call from several threads at once (the
    // memos of one list are made once).
    template<typename Memo, typename Make, typename Visit>
    void visitChunkMemos(qsizetype firstChunk, Make make, Visit visit) const
    {
        if (!d)
            return;
        std::lock_guard<std::mutex> hold(d->memoLock);
        d->memos.resize(d->chunks.size());
        for (size_t c = 0; c < d->chunks.size(); ++c) {
            if (!d->memos[c])
                d->memos[c] = std::shared_ptr<const Memo>(make(d->chunks[c])); // make gives a shared_ptr<const Memo>
        }
        for (size_t c = size_t(firstChunk); c < d->chunks.size(); ++c) {
            if (!visit(qsizetype(c), *static_cast<const Memo *>(d->memos[c].get())))
                return;
        }
    }
    // The values in chunks that have no memo yet.
    qsizetype valuesWithoutMemo() const
    {
        if (!d)
            return 0;
        std::lock_guard<std::mutex> hold(d->memoLock);
        qsizetype without = 0;
        for (size_t c = 0; c < d->chunks.size(); ++c) {
            if (c >= d->memos.size() || !d->memos[c])
                without += d->chunks[c].size();
        }
        return without;
    }

private:
    struct Body {
        std::vector<Chunk> chunks; // none empty
        std::vector<qsizetype> ends; // ends[c]: the values in chunks 0..c
        bool uniform = true;         // every chunk but the last holds kChunk values
        mutable std::mutex memoLock;
        mutable std::vector<std::shared_ptr<const void>> memos; // none yet, or one per chunk (null: not made)
    };
    // Gives `next` the memos of the chunks it keeps from `b`: its first
    // `front` chunks and its last `back` ones.
    static void carryMemos(const Body &b, Body &next, size_t front, size_t back)
    {
        std::lock_guard<std::mutex> hold(b.memoLock);
        if (b.memos.empty())
            return;
        next.memos.resize(next.chunks.size());
        std::copy(b.memos.begin(), b.memos.begin() + qsizetype(front), next.memos.begin());
        std::copy(b.memos.end() - qsizetype(back), b.memos.end(), next.memos.end() - qsizetype(back));
    }

public:
    class const_iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = qsizetype;
        using pointer = const T *;
        using reference = const T &;

        const_iterator() = default;
        reference operator*() const { return *m_p; }
        pointer operator->() const { return m_p; }
        reference operator[](difference_type n) const { return *(*this + n); }

        const_iterator &operator++()
        {
            ++m_i;
            if (++m_p == m_end)
                enter(m_c + 1, 0);
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator was = *this;
            ++*this;
            return was;
        }
        const_iterator &operator--()
        {
            --m_i;
            if (m_p == m_begin)
                enter(m_c - 1, -1);
            else
                --m_p;
            return *this;
        }
        const_iterator operator--(int)
        {
            const_iterator was = *this;
            --*this;
            return was;
        }
        const_iterator &operator+=(difference_type n)
        {
            if (m_p && n >= m_begin - m_p && n < m_end - m_p) {
                m_p += n;
                m_i += n;
            } else {
                *this = const_iterator(m_body, m_i + n);
            }
            return *this;
        }
        const_iterator &operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator &a, const const_iterator &b) { return a.m_i - b.m_i; }
        friend bool operator==(const const_iterator &a, const const_iterator &b) { return a.m_i == b.m_i; }
        friend auto operator<=>(const const_iterator &a, const const_iterator &b) { return a.m_i <=> b.m_i; }

    private:
        friend class ChunkedList;
        const_iterator(const Body *body, qsizetype i) : m_body(body), m_i(i)
        {
            const qsizetype n = body ? body->ends.back() : 0;
            if (i >= n) {
                m_c = body ? body->chunks.size() : 0;
                return;
            }
            const auto [c, offset] = locateIn(*body, i);
            enter(c, offset);
        }
        // Points at value `offset` of chunk `c` (-1: its last); past the end
        // when there is no such chunk.
        void enter(size_t c, qsizetype offset)
        {
            m_c = c;
            if (c >= m_body->chunks.size()) {
                m_p = m_begin = m_end = nullptr;
                return;
            }
            const Chunk &chunk = m_body->chunks[c];
            m_begin = chunk.constData();
            m_end = m_begin + chunk.size();
            m_p = offset < 0 ? m_end - 1 : m_begin + offset;
        }
        const Body *m_body = nullptr;
        qsizetype m_i = 0;
        size_t m_c = 0;
        const T *m_p = nullptr;
        const T *m_begin = nullptr;
        const T *m_end = nullptr;
    };

private:
    static std::pair<size_t, qsizetype> locateIn(const Body &b, qsizetype i)
    {
        size_t c;
        if (b.uniform) {
            c = std::min(size_t(i / kChunk), b.chunks.size() - 1);
        } else {
            c = size_t(std::upper_bound(b.ends.begin(), b.ends.end(), i) - b.ends.begin());
        }
        return {c, i - (c > 0 ? b.ends[c - 1] : 0)};
    }
    std::pair<size_t, qsizetype> locate(qsizetype i) const { return locateIn(*d, i); }

    // Cuts `values` into chunks appended to `out`: one when it holds up to
    // two chunks' worth, else chunks of kChunk with a short remainder kept
    // in the last one.
    static void cut(QList<T> &&values, std::vector<Chunk> &out)
    {
        const qsizetype n = values.size();
        if (n == 0)
            return;
        if (n <= 2 * kChunk) {
            out.push_back(std::move(values));
            return;
        }
        qsizetype pieces = n / kChunk;
        if (n % kChunk >= kChunk / 2)
            ++pieces;
        const bool owned = values.isDetached();
        for (qsizetype p = 0; p < pieces; ++p) {
            const qsizetype from = p * kChunk;
            const qsizetype to = p + 1 == pieces ? n : from + kChunk;
            Chunk piece;
            piece.reserve(to - from);
            for (qsizetype i = from; i < to; ++i) {
                if (owned)
                    piece.append(std::move(values[i])); // no copy of a list only this one holds
                else
                    piece.append(values.at(i));
            }
            out.push_back(std::move(piece));
        }
        values = QList<T>(); // let go of now
    }
    void assign(QList<T> &&values)
    {
        if (values.isEmpty()) {
            d.reset();
            return;
        }
        auto body = std::make_shared<Body>();
        cut(std::move(values), body->chunks);
        finish(*body);
        d = std::move(body);
    }
    static void finish(Body &b)
    {
        b.ends.resize(b.chunks.size());
        qsizetype sum = 0;
        b.uniform = true;
        for (size_t c = 0; c < b.chunks.size(); ++c) {
            Q_ASSERT(!b.chunks[c].isEmpty());
            sum += b.chunks[c].size();
            b.ends[c] = sum;
            if (c + 1 < b.chunks.size() && b.chunks[c].size() != kChunk)
                b.uniform = false;
        }
    }

    std::shared_ptr<const Body> d; // null when empty
};

template<typename T>
void ChunkedList<T>::replaceRange(qsizetype from, qsizetype to, const QList<T> &values)
{
    const qsizetype n = size();
    Q_ASSERT(from >= 0 && from <= to && to <= n);
    if (from == to && values.isEmpty())
        return;
    if (!d) {
        assign(QList<T>(values));
        return;
    }
    const Body &b = *d;
    const size_t chunks = b.chunks.size();
    const auto startOf = [&](size_t c) { return c > 0 ? b.ends[c - 1] : qsizetype(0); };
    auto next = std::make_shared<Body>();
    if (from == n && b.chunks.back().size() >= kChunk) {
        // Added at the end of a full chunk: new chunks only.
        next->chunks.reserve(chunks + size_t(values.size() / kChunk) + 1);
        next->chunks.insert(next->chunks.end(), b.chunks.begin(), b.chunks.end());
        cut(QList<T>(values), next->chunks);
        finish(*next);
        carryMemos(b, *next, chunks, 0);
        d = std::move(next);
        return;
    }
    // The chunks the edit falls in, [cf, ct], and the values they hold, [lo, hi).
    size_t cf = from == n ? chunks - 1 : locate(from).first;
    size_t ct = to > from ? locate(to - 1).first : cf;
    qsizetype lo = startOf(cf);
    qsizetype hi = b.ends[ct];
    const qsizetype left = (from - lo) + values.size() + (hi - to);
    if (left < kChunk / 4 && chunks > ct - cf + 1) {
        // A chunk left short takes a neighbour in (or is dropped when empty).
        if (ct + 1 < chunks && left + b.chunks[ct + 1].size() <= 2 * kChunk) {
            ++ct;
            hi = b.ends[ct];
        } else if (cf > 0 && left + b.chunks[cf - 1].size() <= 2 * kChunk) {
            --cf;
            lo = startOf(cf);
        }
    }
    // The values of chunks [cf, ct] with global index in [a, z).
    const auto appendHeld = [&](QList<T> &out, qsizetype a, qsizetype z) {
        for (size_t c = cf; c <= ct && a < z; ++c) {
            const qsizetype s = startOf(c);
            const qsizetype e = b.ends[c];
            const qsizetype x = std::max(a, s);
            const qsizetype y = std::min(z, e);
            if (x < y)
                out.append(b.chunks[c].constBegin() + (x - s), b.chunks[c].constBegin() + (y - s));
        }
    };
    QList<T> merged;
    merged.reserve((from - lo) + values.size() + (hi - to));
    appendHeld(merged, lo, from);
    merged.append(values);
    appendHeld(merged, to, hi);

    next->chunks.reserve(chunks + size_t(merged.size() / kChunk) + 1);
    next->chunks.insert(next->chunks.end(), b.chunks.begin(), b.chunks.begin() + qsizetype(cf));
    cut(std::move(merged), next->chunks);
    next->chunks.insert(next->chunks.end(), b.chunks.begin() + qsizetype(ct) + 1, b.chunks.end());
    if (next->chunks.empty()) {
        d.reset();
        return;
    }
    finish(*next);
    carryMemos(b, *next, cf, chunks - ct - 1);
    d = std::move(next);
}

template<typename T>
template<typename Predicate>
qsizetype ChunkedList<T>::removeIf(Predicate remove)
{
    std::vector<qsizetype> removed;
    qsizetype i = 0;
    for (const T &value : *this) {
        if (remove(value))
            removed.push_back(i);
        ++i;
    }
    // A few values go one by one (the other chunks stay shared); many, with
    // the tail from the first of them made again.
    constexpr size_t kOneByOne = 64;
    if (removed.size() <= kOneByOne) {
        for (auto it = removed.rbegin(); it != removed.rend(); ++it)
            removeAt(*it);
    } else {
        QList<T> kept;
        kept.reserve(size() - removed.front() - qsizetype(removed.size()));
        auto next = removed.begin();
        const_iterator value = begin() + removed.front();
        for (qsizetype k = removed.front(); k < size(); ++k, ++value) {
            if (next != removed.end() && *next == k)
                ++next;
            else
                kept.append(*value);
        }
        replaceRange(removed.front(), size(), kept);
    }
    return qsizetype(removed.size());
}

} // namespace ostrel
