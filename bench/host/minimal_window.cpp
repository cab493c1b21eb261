// The baseline: a bare Qt window that quits once its first frame is drawn.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {
class Window : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_done) {
            m_done = true;
            std::fprintf(stderr, "first frame\n");
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
    }

private:
    bool m_done = false;
};
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Window w;
    w.setWindowTitle(QStringLiteral("baseline"));
    w.setGeometry(10, 10, 1280, 720);
    w.show();
    return app.exec();
}
