#include "core/openfilelimit.h"
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Before the first thread and its wake-up pipes: a list of many rows needs many files.
    OpenFileLimit::raiseToHardLimit();
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    return app.exec();
}
