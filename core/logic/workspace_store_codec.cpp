/*
 * Encodes a list of workspace records as compact JSON text in UTF-16, and decodes such text back
 * into records without building a JSON tree for the whole store. Encoding runs writeAll twice over
 * the same records with a Writer: once into a counting sink to learn the exact length, then into a
 * filling sink that writes into a QString of that size. Decoding feeds UTF-8 pieces from
 * Utf8Chunks into the JSON library's event parser. StoreReader keeps a stack of frames that sends
 * each event into the stored fields of the current record, user or asset. Each closed record is
 * converted by the storedfields readers, and a conversion failure leaves later records only
 * syntax-checked.
 */
#include "workspace_store_codec.h"

#include "json_rules.h"
#include "ostrel/error.h"
#include "stored_fields.h"

#include <QByteArray>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

namespace ostrel {

namespace {

// Writes JSON text straight into UTF-16, escaping as the JSON library's
// compact dump does (control characters as \uXXXX in lower-case hex, the
// usual short escapes, everything else as it is). The same code runs twice:
// once with a counting sink to size the text exactly, once to fill it, so
// the large text is never reallocated.
struct CountingSink {
    // The number of UTF-16 code units the text will take, which is the exact length encode
    // allocates.
    qsizetype size = 0;
    void put(char16_t) { ++size; }
    void put(const QChar *, qsizetype n) { size += n; }
    void putLatin1(const char *, qsizetype n) { size += n; }
};

// There is no end pointer, so the buffer must hold exactly as many units as CountingSink counted
// for the same records.
struct FillingSink {
    char16_t *cursor;
    void put(char16_t c) { *cursor++ = c; }
    void put(const QChar *p, qsizetype n)
    {
        // QChar and char16_t are both 16-bit code units, so the run is copied unit for unit.
        std::memcpy(cursor, p, size_t(n) * sizeof(char16_t));
        cursor += n;
    }
    void putLatin1(const char *p, qsizetype n)
    {
        // Each byte widens to the code unit of the same value; the uchar cast keeps bytes above
        // 0x7F from sign-extending.
        for (qsizetype i = 0; i < n; ++i)
            *cursor++ = char16_t(uchar(p[i]));
    }
};

// m_first is one flag, not a stack: it says whether the next key needs a comma. beginObject sets
// it, and endObject clears it because the enclosing object has at least the key whose value just
// closed.
template<typename Sink>
class Writer
{
public:
    explicit Writer(Sink &sink) : m_sink(sink) {}

    void raw(char c) { m_sink.put(char16_t(c)); }
    template<size_t N>
    void raw(const char (&s)[N]) { m_sink.putLatin1(s, N - 1); }
    void key(const char *name)
    {
        if (!m_first)
            raw(',');
        m_first = false;
        raw('"');
        // Key names are written without escaping; every call here passes a plain literal.
        m_sink.putLatin1(name, qsizetype(std::strlen(name)));
        raw("\":");
    }
    void beginObject() { raw('{'); m_first = true; }
    void endObject() { raw('}'); m_first = false; }

    // Characters needing no escape are collected as a run and copied in one call; the pending run
    // is flushed only when a character needs an escape.
    void string(QStringView s)
    {
        raw('"');
        const QChar *p = s.data();
        const QChar *end = p + s.size();
        const QChar *run = p;
        for (; p < end; ++p) {
            const char16_t c = p->unicode();
            // The fast path: printable, not a quote or backslash, and not a surrogate.
            if (c >= 0x20 && c != u'"' && c != u'\\' && !QChar::isSurrogate(c))
                continue;
            // A high surrogate followed by a low one is a valid pair; both units stay in the run
            // unchanged.
            if (QChar::isHighSurrogate(c) && p + 1 < end && QChar::isLowSurrogate(p[1].unicode())) {
                ++p;
                continue;
            }
            if (p > run)
                m_sink.put(run, p - run);
            // The escaped unit itself is left out of the next run.
            run = p + 1;
            switch (c) {
            case u'"': raw("\\\""); break;
            case u'\\': raw("\\\\"); break;
            case u'\b': raw("\\b"); break;
            case u'\f': raw("\\f"); break;
            case u'\n': raw("\\n"); break;
            case u'\r': raw("\\r"); break;
            case u'\t': raw("\\t"); break;
            default:
                if (c < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    const char buf[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                    m_sink.putLatin1(buf, 6);
                } else {
                    // Reached for a high surrogate without a following low one, or for a low
                    // surrogate on its own.
                    m_sink.put(char16_t(0xFFFD)); // a lone surrogate
                }
            }
        }
        // Flushes whatever follows the last escape, or the whole string if none was needed.
        if (end > run)
            m_sink.put(run, end - run);
        raw('"');
    }
    void optionalString(const std::optional<QString> &s)
    {
        if (s)
            string(*s);
        else
            raw("null");
    }
    void boolean(bool b)
    {
        if (b)
            raw("true");
        else
            raw("false");
    }
    void integer(qint64 v)
    {
        char buf[24];
        // 24 bytes hold the longest value, "-9223372036854775808" (20 characters), plus the NUL.
        const int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
        m_sink.putLatin1(buf, n);
    }
    void number(double v)
    {
        // JSON has no NaN or infinity, so these are written as null.
        if (!std::isfinite(v)) {
            raw("null");
            return;
        }
        std::array<char, 64> buf{};
        // Uses the JSON library's own double formatting, so numbers read back as the same value.
        char *end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), v);
        m_sink.putLatin1(buf.data(), end - buf.data());
    }
    void stringList(const QStringList &list)
    {
        raw('[');
        bool first = true;
        for (const QString &s : list) {
            if (!first)
                raw(',');
            first = false;
            string(s);
        }
        raw(']');
    }

private:
    Sink &m_sink;
    bool m_first = true;
};

// Keys are written in a fixed order; the reader matches them by name, not position.
template<typename W>
void writeUser(W &w, const WorkspaceUser &u)
{
    w.beginObject();
    w.key("id"); w.string(u.id());
    w.key("displayName"); w.string(u.displayName());
    w.key("email"); w.string(u.email());
    w.key("role"); w.string(u.role());
    w.key("isPrimary"); w.boolean(u.isPrimary());
    w.key("isActive"); w.boolean(u.isActive());
    w.key("createdAtIso"); w.string(u.createdAtIso());
    w.endObject();
}

template<typename W>
void writeAsset(W &w, const WorkspaceAsset &a)
{
    const WorkspaceAsset::Fields &f = a.fields();
    w.beginObject();
    w.key("id"); w.string(f.id);
    w.key("name"); w.string(f.name);
    w.key("type"); w.string(f.type);
    w.key("lat"); w.number(f.lat);
    w.key("lng"); w.number(f.lng);
    w.key("description"); w.string(f.description);
    w.key("issueOpen"); w.boolean(f.issueOpen);
    w.key("photoCount"); w.integer(f.photoCount);
    w.key("photoNames"); w.stringList(f.photoNames);
    w.key("operationalPhotoNames"); w.stringList(f.operationalPhotoNames);
    w.key("auditPhotoNames"); w.stringList(f.auditPhotoNames);
    w.key("attachmentPaths"); w.stringList(f.attachmentPaths);
    w.key("fileIds"); w.stringList(f.fileIds);
    w.key("fileNames"); w.stringList(f.fileNames);
    w.key("colorHex"); w.string(f.colorHex);
    w.key("firestoreDebugJson"); w.string(f.firestoreDebugJson);
    w.endObject();
}

template<typename W>
void writeRecord(W &w, const WorkspaceRecord &r)
{
    const WorkspaceRecord::Fields &f = r.fields();
    w.beginObject();
    w.key("id"); w.string(f.id);
    w.key("name"); w.string(f.name);
    w.key("companyName"); w.string(f.companyName);
    // An absent optional path is written as null rather than left out.
    w.key("logoPath"); w.optionalString(f.logoPath);
    w.key("sidebarLogoPath"); w.optionalString(f.sidebarLogoPath);
    w.key("reportLogoPath"); w.optionalString(f.reportLogoPath);
    w.key("splashLogoPath"); w.optionalString(f.splashLogoPath);
    w.key("website"); w.string(f.website);
    w.key("contactDetails"); w.string(f.contactDetails);
    w.key("homeLat"); w.number(f.homeLat);
    w.key("homeLng"); w.number(f.homeLng);
    w.key("homeZoom"); w.number(f.homeZoom);
    // Lists are opened with raw brackets and not beginObject, so m_first is not reset: after the
    // list, the next key still gets its comma, because m_first was cleared by key("users") or by
    // the last element's endObject.
    w.key("users");
    w.raw('[');
    for (qsizetype i = 0; i < f.users.size(); ++i) {
        if (i)
            w.raw(',');
        writeUser(w, f.users[i]);
    }
    w.raw(']');
    w.key("assets");
    w.raw('[');
    for (qsizetype i = 0; i < f.assets.size(); ++i) {
        if (i)
            w.raw(',');
        writeAsset(w, f.assets[i]);
    }
    w.raw(']');
    w.key("reports"); w.integer(f.reports);
    w.key("orphanPhotos"); w.integer(f.orphanPhotos);
    w.key("missingPhotos"); w.integer(f.missingPhotos);
    w.key("sourceType"); w.string(f.sourceType);
    w.key("remoteWorkspaceId"); w.optionalString(f.remoteWorkspaceId);
    w.key("syncStatus"); w.string(f.syncStatus);
    w.key("lastSyncIso"); w.string(f.lastSyncIso);
    // The timestamp is stored as its ISO text form.
    w.key("updatedAt"); w.string(f.updatedAt.toIsoString());
    w.endObject();
}

// A new Writer per pass, so each pass starts with m_first set and both passes produce identical
// text.
template<typename Sink>
void writeAll(Sink &sink, const QList<WorkspaceRecord> &records)
{
    Writer<Sink> w(sink);
    w.raw('[');
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (i)
            w.raw(',');
        writeRecord(w, records[i]);
    }
    w.raw(']');
}

// --- Reading ---------------------------------------------------------------
// The stored text is read as a stream of JSON events straight into the
// values, with no JSON tree in between; the model's readers then apply the
// same rules to the collected fields as fromJson applies to a tree.

using storedfields::Slot;
using storedfields::StoredList;
using storedfields::StoredObject;

// UTF-8 of the stored text in small pieces, so a large store is never held
// a second time in memory while it is read. Each piece is converted as
// QString::toUtf8 converts the whole text (a lone surrogate becomes "?"); a
// surrogate pair is never cut.
class Utf8Chunks
{
public:
    // Only a view is kept, so the text must stay alive until parsing ends.
    explicit Utf8Chunks(QStringView text) : m_rest(text) {}

    // The input iterator the JSON parser reads through; a default one is the end.
    struct Iterator {
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char *;
        using reference = const char &;

        Utf8Chunks *source = nullptr;

        // Valid only after atEnd has returned false; that check refills the piece, and the parser
        // makes it by comparing with the end iterator before each read.
        char operator*() const { return source->m_data[source->m_pos]; }
        Iterator &operator++()
        {
            ++source->m_pos;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator old = *this;
            ++*this;
            return old;
        }
        // When the current piece is used up, this refills it, and the iterator is at its end only
        // when no text remains; a default iterator has no source and is always at its end.
        bool atEnd() const { return !source || (source->m_pos == source->m_size && !source->refill()); }
        // Equality only compares end-ness, which is all the parser's loop against the default end
        // iterator needs.
        bool operator==(const Iterator &other) const { return atEnd() == other.atEnd(); }
    };

private:
    // Each piece converts at most this many UTF-16 units.
    static constexpr qsizetype kChunk = 16 * 1024;

    bool refill()
    {
        while (!m_rest.isEmpty()) {
            qsizetype n = std::min(kChunk, m_rest.size());
            // If the cut would split a pair, the piece ends one unit earlier: with n = 16384, a
            // high surrogate at 16383 and a low one at 16384, n becomes 16383 and the pair goes
            // into the next piece whole.
            if (n < m_rest.size() && m_rest[n - 1].isHighSurrogate() && m_rest[n].isLowSurrogate())
                --n;
            // m_piece owns the bytes m_data points into, so the pointer stays valid until the next
            // refill.
            m_piece = m_rest.first(n).toUtf8();
            m_rest = m_rest.sliced(n);
            m_data = m_piece.constData();
            m_pos = 0;
            m_size = m_piece.size();
            // The loop returns true only when at least one byte is available.
            if (m_size > 0)
                return true;
        }
        return false;
    }

    QStringView m_rest;
    QByteArray m_piece;
    const char *m_data = nullptr;
    qsizetype m_pos = 0;
    qsizetype m_size = 0;
};

// The JSON event handler: the store's top-level list, its workspaces, their
// users and assets, and the values under their keys. Any other container is
// skipped. A syntax error anywhere drops every record, as a failed parse of
// the whole text would; after a record fails to read, the rest of the text
// is only checked.
class StoreReader
{
public:
    using string_t = Json::string_t;

    // Moves the result out, so it is meant to be called once, after parsing.
    DecodedWorkspaceStore take() { return std::move(m_result); }

    bool null()
    {
        // Inside a nested object or list, every event goes to the DOM builder instead.
        if (inTree())
            return m_dom->null();
        return scalar([](Slot &s) { s.kind = Slot::Kind::Null; });
    }
    bool boolean(bool v)
    {
        if (inTree())
            return m_dom->boolean(v);
        return scalar([v](Slot &s) {
            s.kind = Slot::Kind::Boolean;
            s.boolean = v;
        });
    }
    bool number_integer(Json::number_integer_t v)
    {
        if (inTree())
            return m_dom->number_integer(v);
        return scalar([v](Slot &s) {
            s.kind = Slot::Kind::Integer;
            s.integer = v;
        });
    }
    bool number_unsigned(Json::number_unsigned_t v)
    {
        if (inTree())
            return m_dom->number_unsigned(v);
        return scalar([v](Slot &s) {
            s.kind = Slot::Kind::Unsigned;
            s.unsignedInteger = v;
        });
    }
    bool number_float(Json::number_float_t v, const string_t &text)
    {
        if (inTree())
            return m_dom->number_float(v, text);
        return scalar([v](Slot &s) {
            s.kind = Slot::Kind::Float;
            s.floating = v;
        });
    }
    bool string(string_t &v)
    {
        if (inTree())
            return m_dom->string(v);
        return scalar([&v](Slot &s) {
            s.kind = Slot::Kind::String;
            // Parsed strings arrive as UTF-8 and are stored back as QString.
            s.text = QString::fromUtf8(v.data(), qsizetype(v.size()));
        });
    }
    // Binary values never occur in JSON text; accepting them keeps the handler complete.
    bool binary(Json::binary_t &) { return true; } // not in JSON text

    bool key(string_t &name)
    {
        // Key events happen only inside an object, so the frame stack is not empty here.
        switch (m_frames.back()) {
        case Frame::Record:
            // "users" and "assets" switch the reader to list handling. Any other key looks up its
            // slot, and a null slot means the value after the key is skipped.
            m_listKey = name == "users" ? ListKey::Users : name == "assets" ? ListKey::Assets : ListKey::None;
            m_slot = m_listKey == ListKey::None ? m_record.slotFor(name) : nullptr;
            break;
        case Frame::User:
            m_slot = m_user.slotFor(name);
            break;
        case Frame::Asset:
            m_slot = m_asset.slotFor(name);
            break;
        case Frame::Tree:
            // Keys inside a nested value belong to the tree being built.
            return m_dom->key(name);
        default:
            break; // Skip
        }
        return true;
    }

    bool start_object(std::size_t)
    {
        // The document's first value is an object rather than a list; returning false stops the
        // parse.
        if (m_frames.empty()) {
            m_result.complete = false; // not a list
            return false;
        }
        switch (m_frames.back()) {
        case Frame::Top:
            // After one record failed to convert, later records are only syntax-checked.
            if (m_failed)
                return skip();
            // Per-record state is cleared so values and lists from the previous record cannot
            // carry over.
            m_record.clear();
            m_users.clear();
            m_assets.clear();
            m_slot = nullptr;
            m_listKey = ListKey::None;
            return push(Frame::Record);
        case Frame::Users:
            // Once an element has failed, later elements of that list are skipped and the failure
            // state stays.
            if (m_users.state == StoredList<WorkspaceUser>::State::FailedElement)
                return skip();
            m_user.clear();
            m_slot = nullptr;
            return push(Frame::User);
        case Frame::Assets:
            if (m_assets.state == StoredList<WorkspaceAsset>::State::FailedElement)
                return skip();
            m_asset.clear();
            m_slot = nullptr;
            return push(Frame::Asset);
        case Frame::Record:
            // An object under "users" or "assets" is the wrong kind for a list; it is marked and
            // skipped.
            if (m_listKey != ListKey::None) {
                markList(StoredListState::WrongKind);
                return skip();
            }
            [[fallthrough]];
        case Frame::User:
        case Frame::Asset:
            if (!m_slot)
                return skip();
            // startTree pushes the Tree frame; the root object is then opened in the DOM builder,
            // and size -1 tells it the size is unknown.
            startTree(m_slot, true);
            return m_dom->start_object(std::size_t(-1));
        // An object inside a list value becomes a tree whose text is added to the list's items.
        case Frame::Items:
            startTree(m_itemsSlot, false);
            return m_dom->start_object(std::size_t(-1));
        case Frame::Tree:
            // Counts nesting so endContainer knows when the tree's root closes.
            ++m_treeDepth;
            return m_dom->start_object(std::size_t(-1));
        case Frame::Skip:
            ++m_skipDepth;
            return true;
        }
        return true;
    }

    bool end_object()
    {
        switch (m_frames.back()) {
        // readRecord gets the collected fields and both lists; if it throws Error, this record is
        // dropped, the result is marked incomplete, and later records are skipped.
        case Frame::Record:
            m_frames.pop_back();
            try {
                m_result.records.append(storedfields::readRecord(m_record, m_users, m_assets));
            } catch (const Error &) {
                m_failed = true;
                m_result.complete = false;
            }
            return true;
        case Frame::User:
            m_frames.pop_back();
            finishElement(m_users, [this] { return storedfields::readUser(m_user); });
            return true;
        case Frame::Asset:
            m_frames.pop_back();
            finishElement(m_assets, [this] { return storedfields::readAsset(m_asset); });
            return true;
        default:
            // Only Skip and Tree frames can be closing here; the others are handled above or never
            // end with an object.
            return endContainer([](Dom &d) { return d.end_object(); });
        }
    }

    bool start_array(std::size_t)
    {
        // Only a top-level list starts the store; its elements are records.
        if (m_frames.empty())
            return push(Frame::Top);
        switch (m_frames.back()) {
        case Frame::Record:
            if (m_listKey == ListKey::Users) {
                // The list is cleared and set to List, so an explicit list replaces any earlier
                // value or marking under the same key.
                m_users.clear();
                m_users.state = StoredList<WorkspaceUser>::State::List;
                return push(Frame::Users);
            }
            if (m_listKey == ListKey::Assets) {
                m_assets.clear();
                m_assets.state = StoredList<WorkspaceAsset>::State::List;
                return push(Frame::Assets);
            }
            // Reached only with ListKey::None, so m_slot is the slot of an ordinary key.
            [[fallthrough]];
        case Frame::User:
        case Frame::Asset:
            if (!m_slot)
                return skip();
            // A list under a key becomes an Array slot whose elements are collected as text.
            m_slot->kind = Slot::Kind::Array;
            m_slot->items.clear();
            m_itemsSlot = m_slot;
            return push(Frame::Items);
        // A list nested in a list's element becomes a tree, and its text becomes one item.
        case Frame::Items:
            startTree(m_itemsSlot, false);
            return m_dom->start_array(std::size_t(-1));
        case Frame::Tree:
            ++m_treeDepth;
            return m_dom->start_array(std::size_t(-1));
        case Frame::Skip:
            ++m_skipDepth;
            return true;
        // A top-level element, or an element of users or assets, that is a list.
        default: // an element of the top list or of users/assets that is not an object
            return skip();
        }
    }

    bool end_array()
    {
        switch (m_frames.back()) {
        case Frame::Top:
        case Frame::Users:
        case Frame::Assets:
        case Frame::Items:
            // The list's own frame closes; whatever it collected stays where it was stored.
            m_frames.pop_back();
            return true;
        default:
            return endContainer([](Dom &d) { return d.end_array(); });
        }
    }

    // Any syntax error drops even records already read, and returning false stops the parse.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &)
    {
        m_result.records.clear();
        m_result.complete = false;
        return false;
    }

private:
    using Dom = nlohmann::detail::json_sax_dom_parser<Json>;
    enum class Frame : quint8 { Top, Skip, Record, Users, Assets, User, Asset, Items, Tree };
    enum class ListKey : quint8 { None, Users, Assets };
    using StoredListState = StoredList<WorkspaceAsset>::State; // the same states for users

    bool push(Frame f)
    {
        m_frames.push_back(f);
        return true;
    }
    // Depth 0 stands for the skipped container itself; containers nested in it raise the depth.
    bool skip()
    {
        m_skipDepth = 0;
        return push(Frame::Skip);
    }

    // A value that is not a container, in the innermost frame.
    template<typename Set>
    bool scalar(Set &&set)
    {
        // A scalar as the whole document is not a store list, so the parse stops.
        if (m_frames.empty()) {
            m_result.complete = false; // not a list
            return false;
        }
        switch (m_frames.back()) {
        case Frame::Record:
            if (m_listKey != ListKey::None) {
                // A probe slot shows what kind the value is: "users": null marks the list Missing,
                // and "users": 5 marks it WrongKind.
                Slot probe;
                set(probe);
                markList(probe.kind == Slot::Kind::Null ? StoredListState::Missing : StoredListState::WrongKind);
                return true;
            }
            [[fallthrough]];
        case Frame::User:
        case Frame::Asset:
            // A value under an unknown key is dropped.
            if (m_slot)
                set(*m_slot);
            return true;
        case Frame::Items: {
            Slot item;
            set(item);
            // Each scalar element is kept in its text form.
            m_itemsSlot->items.append(storedfields::textOf(item));
            return true;
        }
        default:
            // Top-level and list elements that are not objects, and values inside a skipped
            // container, are ignored.
            return true; // top-level or list elements that are not objects, skipped values
        }
    }

    // Called only while a list key is current; the values are cleared so nothing from before is
    // kept alongside the marking.
    void markList(StoredListState state)
    {
        if (m_listKey == ListKey::Users) {
            m_users.clear();
            m_users.state = StoredList<WorkspaceUser>::State(state);
        } else {
            m_assets.clear();
            m_assets.state = state;
        }
    }

    // Appends the element if it converts. Otherwise it records the failure and message, after
    // which start_object skips later elements.
    template<typename T, typename Read>
    void finishElement(StoredList<T> &list, Read &&read)
    {
        try {
            list.values.append(read());
        } catch (const Error &e) {
            list.state = StoredList<T>::State::FailedElement;
            list.failure = e.message();
        }
    }

    // An object or list under a key of a stored object, or nested in a
    // list's element, is kept as a JSON value for its text form.
    // The caller then opens the tree's root.
    void startTree(Slot *target, bool intoSlot)
    {
        // A fresh tree with its own DOM builder; false turns off the builder's exceptions.
        m_tree = Json();
        m_dom.emplace(m_tree, false);
        m_treeSlot = target;
        m_treeIntoSlot = intoSlot;
        // Depth 1 stands for the root container the caller opens next.
        m_treeDepth = 1;
        push(Frame::Tree);
    }

    bool inTree() const { return !m_frames.empty() && m_frames.back() == Frame::Tree; }

    template<typename Close>
    bool endContainer(const Close &close)
    {
        // Closing a nested container inside a skipped one lowers the depth; closing the skipped
        // container itself pops its frame.
        if (m_frames.back() == Frame::Skip) {
            if (m_skipDepth == 0)
                m_frames.pop_back();
            else
                --m_skipDepth;
            return true;
        }
        // Tree
        close(*m_dom);
        // An inner container of the tree closed; the root is still open.
        if (--m_treeDepth > 0)
            return true;
        m_frames.pop_back();
        // The builder holds a reference to m_tree, so it is reset before the tree is moved away.
        m_dom.reset();
        if (m_treeIntoSlot) {
            // Trees into a slot start only from objects under keys, because lists under keys go
            // through Items, so the slot is always an Object.
            m_treeSlot->kind = Slot::Kind::Object;
            m_treeSlot->object = std::move(m_tree);
        } else {
            // A tree inside a list is stored as its JSON text, whether it is an object or a list.
            m_treeSlot->items.append(jsonrules::textOf(m_tree));
        }
        m_tree = Json();
        return true;
    }

    DecodedWorkspaceStore m_result;
    std::vector<Frame> m_frames;
    bool m_failed = false;

    // Each stored object is built from its key table.
    StoredObject m_record{storedfields::kRecordKeys, storedfields::kRecordKeyCount};
    StoredObject m_user{storedfields::kUserKeys, storedfields::kUserKeyCount};
    StoredObject m_asset{storedfields::kAssetKeys, storedfields::kAssetKeyCount};
    StoredList<WorkspaceUser> m_users;
    StoredList<WorkspaceAsset> m_assets;
    Slot *m_slot = nullptr; // where the value after the current key goes
    ListKey m_listKey = ListKey::None;
    // The Array slot whose items are being collected; trees nested in it append their text here.
    Slot *m_itemsSlot = nullptr;
    int m_skipDepth = 0;

    Json m_tree;
    std::optional<Dom> m_dom;
    Slot *m_treeSlot = nullptr;
    bool m_treeIntoSlot = false;
    int m_treeDepth = 0;
};

} // namespace

// Two passes over the same records: the first gives the exact length, so the string is allocated
// once and filled without reallocating; the assert checks that the second pass wrote exactly that
// many units.
QString WorkspaceStoreCodec::encode(const QList<WorkspaceRecord> &records)
{
    CountingSink counter;
    writeAll(counter, records);
    QString out(counter.size, Qt::Uninitialized);
    FillingSink filler{reinterpret_cast<char16_t *>(out.data())};
    writeAll(filler, records);
    Q_ASSERT(filler.cursor == reinterpret_cast<char16_t *>(out.data()) + out.size());
    return out;
}

// The parser's return value is not used; success, failure and completeness are all kept in the
// reader's result.
DecodedWorkspaceStore WorkspaceStoreCodec::decode(QStringView text)
{
    StoreReader reader;
    Utf8Chunks chunks(text);
    Json::sax_parse(Utf8Chunks::Iterator{&chunks}, Utf8Chunks::Iterator{}, &reader);
    return reader.take();
}

} // namespace ostrel
