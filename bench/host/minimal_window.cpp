// The peer of the start-up benchmark: a bare Qt window of the program's size.
// The benchmark's paint probe ends it after its first frame.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle(QStringLiteral("baseline"));
    w.setGeometry(10, 10, 1280, 720);
    w.show();
    return app.exec();
}
