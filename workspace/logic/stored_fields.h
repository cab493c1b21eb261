#pragma once
// The fields of one stored JSON object (a workspace, a user or an asset) as a
// streaming reader collects them, without a JSON tree. StoredObject reads
// them with the same methods and rules as jsonrules::FieldReader, so the
// model's readers run unchanged over either source. Internal to the store
// codec and the model.
#include "common/json.h"
#include "workspace/logic/workspace_model.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace ostrel::storedfields {

// One value as it stood in the stored text; the last one wins when a key
// repeats, as it does in a JSON tree.
struct Slot {
    enum class Kind : quint8 { Missing, Null, Boolean, Integer, Unsigned, Float, String, Array, Object };
    Kind kind = Kind::Missing;
    bool boolean = false;
    qint64 integer = 0;
    quint64 unsignedInteger = 0;
    double floating = 0;
    QString text;       // String
    QByteArray utf8;    // String kept as UTF-8 instead (a pin's firestoreDebugJson); `text` is then null
    std::shared_ptr<const StoredText> stored; // String left in its row instead; `text` and `utf8` are then null
    QStringList items;  // Array: the text form of each element (jsonrules::textOf)
    Json object;        // Object

    void clear()
    {
        kind = Kind::Missing;
        text = QString();
        utf8 = QByteArray();
        stored.reset();
        items = QStringList();
        if (!object.is_null())
            object = Json();
    }
};

// The text form of a present value, as jsonrules::textOf gives it for the
// same value in a tree.
QString textOf(const Slot &slot);

// The slots of one object, one per key its reader asks for (the key table
// lists them in the stored key order).
class StoredObject
{
public:
    StoredObject(const std::string_view *keys, int count);

    // Reading, as jsonrules::FieldReader does.
    const Slot *present(const char *key) const;
    bool has(const char *key) const { return present(key) != nullptr; }
    // True when the key is stored at all, null included.
    bool stored(const char *key) const
    {
        const Slot *s = lookup(key);
        return s && s->kind != Slot::Kind::Missing;
    }
    QString text(const char *key, const QString &fallback) const;
    std::optional<QString> textOrNone(const char *key) const;
    double number(const char *key, double fallback) const;
    int integer(const char *key, int fallback) const;
    QStringList textList(const char *key) const;
    QStringList nonBlankTextList(const char *key) const;
    bool isTrue(const char *key) const;
    bool isFalse(const char *key) const;

    // Collecting: the slot of a stored key, or nullptr for a key no reader asks for.
    Slot *slotFor(std::string_view key);
    // The place of `slot` in the key table, or -1 when it is not one of these.
    int indexOf(const Slot *slot) const
    {
        const qsizetype i = slot - m_slots.data();
        return i >= 0 && i < m_count ? int(i) : -1;
    }
    void clear();

private:
    const Slot *lookup(const char *key) const; // including null values
    const std::string_view *m_keys;
    int m_count;
    std::vector<Slot> m_slots;
    mutable int m_next = 0; // keys are mostly asked for in stored order
    int m_nextSlot = 0;     // and stored in it
};

// A "users" or "assets" value of a stored workspace: its objects read one by
// one as they stream in.
template<typename T>
struct StoredList {
    enum class State : quint8 { Missing, List, WrongKind, FailedElement };
    State state = State::Missing;
    QList<T> values;
    QString failure; // FailedElement: why the element failed

    void clear()
    {
        state = State::Missing;
        values = QList<T>();
        failure = QString();
    }
};

// The key tables of the three stored objects.
extern const std::string_view kUserKeys[];
extern const int kUserKeyCount;
extern const std::string_view kAssetKeys[];
extern const int kAssetKeyCount;
extern const int kAssetDebugJsonKey; // the place of "firestoreDebugJson"

// True when a pin's firestoreDebugJson of these UTF-8 bytes may be kept
// apart from the text it is made from (as UTF-8, or left in its row): not
// empty (no text to make), and without the byte order mark that making the
// text would drop.
inline bool debugJsonKeptApart(std::string_view utf8)
{
    return !utf8.empty() && !utf8.starts_with("\xEF\xBB\xBF");
}
extern const std::string_view kRecordKeys[]; // without "users" and "assets"
extern const int kRecordKeyCount;

// The values read from collected fields, with the rules of their fromJson.
// They throw ostrel::Error where fromJson would.
WorkspaceUser readUser(const StoredObject &fields);
WorkspaceAsset readAsset(const StoredObject &fields);
WorkspaceRecord readRecord(const StoredObject &fields, StoredList<WorkspaceUser> &users,
                           StoredList<WorkspaceAsset> &assets);

} // namespace ostrel::storedfields
