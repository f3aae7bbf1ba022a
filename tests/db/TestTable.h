#pragma once
// A small FoxPro table made for each test in its own temporary folder.
#include <QTemporaryDir>
#include <QString>

#include "engine/Table.h"

namespace tabulon::db::test {

struct TestTable {
    QTemporaryDir dir;
    QString path;
    // NAME C10, BETRAG N8.2, DATUM D, AKTIV L, NOTIZ M, ANZ N4
    explicit TestTable(int records = 3) {
        path = dir.filePath("KUNDEN.DBF");
        auto t = engine::Table::create(path.toStdString(), engine::CreateLevel::FoxPro,
                                       {{"NAME", 'C', 10, 0},
                                        {"BETRAG", 'N', 8, 2},
                                        {"DATUM", 'D', 8, 0},
                                        {"AKTIV", 'L', 1, 0},
                                        {"NOTIZ", 'M', 10, 0},
                                        {"ANZ", 'N', 4, 0}});
        for (int i = 1; i <= records; ++i) {
            t->appendBlank();
            t->putString(1, "Name" + std::to_string(i));
            t->putNumber(2, i * 1.5);
            t->putNumber(6, i);
            t->commit();
        }
        t->close();
    }
};

} // namespace tabulon::db::test
