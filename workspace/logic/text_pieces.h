#pragma once
// A long text made from other texts where they lie, given as UTF-8 a piece
// at a time and never held whole: a pin's import record that holds a very
// long description is written this way from the import's own copy of the
// description, so the pin holds no second copy of it.
#include <QByteArray>
#include <QtGlobal>

#include <functional>

namespace ostrel {

class TextPieces
{
public:
    using Sink = std::function<void(const char *data, qsizetype size)>;
    virtual ~TextPieces() = default;
    // The text as UTF-8 given to `piece` in order. A piece never ends inside
    // a character, and the same pieces come every time.
    virtual void write(const Sink &piece) const = 0;
    // The text's UTF-8 length (at least its length in UTF-16 units).
    virtual qsizetype size() const = 0;

    // The text whole, for a reader that needs it so.
    QByteArray joined() const
    {
        QByteArray out;
        out.reserve(size());
        write([&out](const char *data, qsizetype n) { out.append(data, n); });
        return out;
    }
};

} // namespace ostrel
