// Texts are readable as drawn with the program's style sheet: the standard dialogs (the folder
// dialog that Browse opens, the player's address dialog), which are not the program's dark ones,
// and the preview pane's hints, whose letters stand out from what lies behind them.
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QHash>
#include <QInputDialog>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cmath>

#include "FilePreviewSplit.h"
#include "MessageTable.h"
#include "ResultsTestSupport.h"

namespace {

double Luminance(QRgb rgb)
{
    auto channel = [](int n) {
        const double d = n / 255.0;
        return d <= 0.03928 ? d / 12.92 : std::pow((d + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

double Contrast(QRgb a, QRgb b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of a label's letters with its background, as drawn in its window: the background
// is the colour most of the label's pixels have, the letters the pixel that differs most.
double DrawnContrast(QWidget* pWindow, QLabel* pLabel)
{
    const QRect area(pLabel->mapTo(pWindow, QPoint(0, 0)), pLabel->size());
    const QImage image = pWindow->grab(area).toImage();
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb background = 0;
    int nMost = -1;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        if (it.value() > nMost) {
            nMost = it.value();
            background = it.key();
        }
    double dBest = 1.0;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        dBest = std::max(dBest, Contrast(it.key(), background));
    return dBest;
}

// Normal text needs a contrast of 4.5 to 1 to be read with ease.
constexpr double kReadable = 4.5;

// Every shown label of a dialog reads well; returns how many there are.
int ExpectLabelsReadable(QDialog* pDialog)
{
    pDialog->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(pDialog));
    int nLabels = 0;
    for (QLabel* pLabel : pDialog->findChildren<QLabel*>()) {
        if (!pLabel->isVisible() || pLabel->text().isEmpty())
            continue;
        ++nLabels;
        EXPECT_GE(DrawnContrast(pDialog, pLabel), kReadable) << pLabel->text().toStdString();
    }
    return nLabels;
}

TEST(ReadableText, StandardDialogsKeepTheirOwnColours)
{
    // The dialog Browse opens (QFileDialog::getExistingDirectory draws this one where the desktop
    // offers none of its own).
    QFileDialog folders(nullptr, TrMessage(39));
    folders.setFileMode(QFileDialog::Directory);
    folders.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks | QFileDialog::DontUseNativeDialog);
    folders.resize(700, 450);
    EXPECT_GE(ExpectLabelsReadable(&folders), 2) << "\"Look in:\" and the name field's label";
    // The media player's dialog for an address to play.
    QInputDialog address;
    address.setLabelText("Enter the address of the media to play:");
    EXPECT_GE(ExpectLabelsReadable(&address), 1);
}

TEST(ReadableText, PreviewPaneHintsInTheWizard)
{
    // The pane as it lies in the wizard, a dialog of the program's dark skin.
    QDialog wizard;
    wizard.setObjectName("BorderImage");
    QVBoxLayout* pLayout = new QVBoxLayout(&wizard);
    CFilePreviewSplit* pPane = new CFilePreviewSplit(&wizard);
    pLayout->addWidget(pPane);
    wizard.resize(900, 240);
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    const struct {
        const char* pszName;
        int nMessage;
    } hints[] = {{"report.pdf", 77}, {"notes.bin", 76}};
    for (const auto& hint : hints) {
        pPane->SetFileInfo(QStringLiteral("/nonexistent/preview.tmp"), hint.pszName);
        pPane->ShowFile();
        QApplication::processEvents();
        ASSERT_EQ(pPane->PlayerLabel()->text(), TrMessage(hint.nMessage));
        EXPECT_GE(DrawnContrast(&wizard, pPane->PlayerLabel()), kReadable) << hint.pszName;
        resultstest::SaveScreenshot(&wizard, QString("pane-hint-%1").arg(hint.nMessage));
    }
}

} // namespace
