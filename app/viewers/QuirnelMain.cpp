// Quirnel: the PDF viewer the preview starts for a found PDF file. Arguments: the file and the
// name to show it under. Exit code 0 after the user closed the window; 2 without any window when
// the file cannot be shown as a PDF, so that the preview shows its bytes instead; 1 for wrong
// arguments.
#include <QApplication>
#include <QMainWindow>

#include <cstdio>

#include "PdfPageView.h"
#include "ScreenFit.h"
#include "ViewerArguments.h"

int main(int argc, char** argv)
{
    ViewerArguments args;
    if (!TakeViewerArguments(argc, argv, &args)) {
        std::fprintf(stderr, "usage: Quirnel FILE TITLE\n");
        return 1;
    }
    int nQtArgc = 1;
    char* apszQtArgv[] = {argv[0], nullptr};
    QApplication app(nQtArgc, apszQtArgv);
    QMainWindow window;
    CPdfPageView* pView = new CPdfPageView(&window);
    QString strError;
    if (!pView->Load(args.strPath, &strError)) {
        std::fprintf(stderr, "Quirnel: %s\n", strError.toLocal8Bit().constData());
        return 2;
    }
    window.setCentralWidget(pView);
    window.setWindowTitle(args.strTitle);
    // A page's width and as much of its height as the screen has room for, title bar included.
    FitWindowOnScreen(&window, QSize(900, 1100));
    window.show();
    app.exec();
    return 0;
}
