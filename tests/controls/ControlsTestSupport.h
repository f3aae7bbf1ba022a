#pragma once
// A small FoxPro table per test, opened as a dataset with its data source, and
// a window to put controls on.
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <memory>

#include "db/Ansi.h"
#include "db/DataSource.h"
#include "db/Dataset.h"
#include "engine/Table.h"

namespace tabulon::controls::test {

struct OpenTable {
    QTemporaryDir dir;
    QString path;
    db::Dataset dataset;
    db::DataSource source;

    // NAME C5, ORT C20, FARBE N4, AKTIV L, NOTIZ M, BILD P
    explicit OpenTable(int records = 3) {
        path = dir.filePath(QStringLiteral("TEST.DBF"));
        auto t = engine::Table::create(path.toStdString(), engine::CreateLevel::FoxPro,
                                       {{"NAME", 'C', 5, 0},
                                        {"ORT", 'C', 20, 0},
                                        {"FARBE", 'N', 4, 0},
                                        {"AKTIV", 'L', 1, 0},
                                        {"NOTIZ", 'M', 10, 0},
                                        {"BILD", 'P', 10, 0}});
        for (int i = 1; i <= records; ++i) {
            t->appendBlank();
            t->putString(1, "N" + std::to_string(i));
            t->putNumber(3, i);
            t->commit();
        }
        t->close();
        dataset.setTableName(path);
        dataset.open();
        source.setDataSet(&dataset);
    }
    ~OpenTable() {
        try {
            dataset.close();
        } catch (...) {
        }
    }
};

// A top-level window shown offscreen and made active, so focus works.
inline std::unique_ptr<QWidget> MakeWindow() {
    auto w = std::make_unique<QWidget>();
    w->resize(400, 300);
    return w;
}

// Types text character by character, also letters outside ASCII.
inline void TypeText(QWidget* w, const QString& text) {
    for (const QChar c : text) {
        const int key = c.isLetterOrNumber() && c.unicode() < 128 ? c.toUpper().unicode()
                                                                  : int(Qt::Key_unknown);
        QTest::sendKeyEvent(QTest::Press, w, Qt::Key(key), QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, w, Qt::Key(key), QString(c), Qt::NoModifier);
    }
}

inline void ShowActive(QWidget* w) {
    w->show();
    QApplication::setActiveWindow(w);
    w->activateWindow();
    QApplication::processEvents();
}

} // namespace tabulon::controls::test
