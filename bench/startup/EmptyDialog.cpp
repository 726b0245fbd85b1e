// The peer of the start-up benchmark: the least a Qt 6 program does to show a window.
#include <QApplication>
#include <QDialog>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.resize(320, 120);
    dialog.show();
    return QApplication::exec();
}
