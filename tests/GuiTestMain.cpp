// Tests that show windows run with a real QApplication on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Fundus"));
    QCoreApplication::setApplicationName(QStringLiteral("TabulonTest"));
    // No tip of the day when a test shows the main window (it would wait for a click).
    QSettings(QStringLiteral("Fundus"), QStringLiteral("Tabulon"))
        .setValue(QStringLiteral("ShowTips"), 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
