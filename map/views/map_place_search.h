#pragma once
// The place search bar over the map: symbol, text field, and a search button
// that becomes a spinner while an online search runs.
#include <QFrame>

class QLineEdit;
class QToolButton;

namespace ostrel {

class MapBusySpinner;

class MapPlaceSearch : public QFrame
{
    Q_OBJECT
public:
    explicit MapPlaceSearch(QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    QString text() const;
    void setSearching(bool searching);
    bool searching() const { return m_searching; }
    void setColors(const QColor &panel, const QColor &border, const QColor &text, const QColor &muted,
                   const QColor &accent);

Q_SIGNALS:
    // Enter in the field (also while searching) or the search button.
    void searchRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLineEdit *m_field;
    QToolButton *m_button;
    MapBusySpinner *m_spinner;
    bool m_searching = false;
    QColor m_panel{0x10, 0x1C, 0x2C}, m_border{0x2A, 0x3A, 0x50}, m_accent{0x4D, 0xA3, 0xFF};
};

} // namespace ostrel
