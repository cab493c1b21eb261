#pragma once
// A one-line plain-text label that cuts a text too long for its width with
// "…" and then carries the whole text as its tooltip.
#include <QLabel>

namespace ostrel {

class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    void setFullText(const QString &text);
    QString fullText() const { return text(); }
    // Whether the text is cut at the current width.
    bool isElided() const;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateToolTip();
};

} // namespace ostrel
