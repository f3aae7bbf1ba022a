// The condition builder: row texts, the grouped condition, the rows dialog and its export.
#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>

#include "engine/Expression.h"
#include "engine/Table.h"
#include "tools/builders/QueryText.h"
#include "tools/builders/SortText.h"
#include "tools/builders/ZebExtQuery.h"
#include "tools/builders/ZebIndexDlg.h"
#include "tools/ToolsMessage.h"

#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QListWidget>
#include <QToolButton>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

using namespace zebtools;

// Registering the row vector as a metatype lets groups_data wrap whole row lists in a QVariant
// column and lets groups unpack them with value().
Q_DECLARE_METATYPE(std::vector<zebtools::QueryRow>)

namespace {

// Builds a group header row: the header flag, the group number, the nesting level and an aim code
// such as CodeAll, CodeOne or CodeNone. The field, value, position and length are left at their
// defaults.
QueryRow header(int group, int level, int code) {
    QueryRow r;
    r.header = true;
    r.group = group;
    r.level = level;
    r.code = code;
    return r;
}

// Builds a condition row for one field, comparison code and value. Position "0" and length "2" are
// fixed here, which is why every position, right and left expectation in rowTexts_data shows 0 and
// 2.
QueryRow cond(int group, const QString& field, int code, const QString& value = {}, int level = 0) {
    QueryRow r;
    r.group = group;
    r.level = level;
    r.field = field;
    r.code = code;
    r.value = value;
    r.pos = QStringLiteral("0");
    r.len = QStringLiteral("2");
    return r;
}

// The caller turns the braces of a date into a CTOD call before the engine sees it.
std::string forEngine(const QString& query) {
    QString q = query;
    // The pattern stops at the first closing brace, so each date is replaced on its own. For
    // example, "NAME = {01.02.2003}" becomes NAME = CTOD("01.02.2003").
    q.replace(QRegularExpression(QStringLiteral("\\{([^}]*)\\}")), QStringLiteral("CTOD(\"\\1\")"));
    // toStdString yields UTF-8, so umlauts in values reach the engine as multi-byte text.
    return q.toStdString();
}

} // namespace

// Each private slot is one Qt Test case. A slot with a matching _data slot runs once per row that
// the _data slot adds.
class TestBuilders : public QObject {
    Q_OBJECT

private slots:
    // Codes 1-5 are the character comparisons, 11-16 numeric, 21-22 logical, 31 date and 51-55
    // memo. A memo code wraps the field as MEMO("NAME"). Numeric and date values are trimmed and
    // left unquoted, while character values keep their spaces ("Mü " stays). Logical comparisons
    // ignore the value.
    void rowTexts_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("begins") << 1 << "Mü " << "NAME = \"Mü \"";
        QTest::newRow("contains") << 2 << "Mü" << "\"Mü\" $ NAME";
        QTest::newRow("at position") << 3 << "ab" << "SUBSTR( NAME, 0, 2) = \"ab\"";
        QTest::newRow("right") << 4 << "ab" << "RIGHT( NAME, 2) = \"ab\"";
        QTest::newRow("left") << 5 << "ab" << "LEFT( NAME, 2) = \"ab\"";
        QTest::newRow("equal") << 11 << " 1.5 " << "NAME = 1.5";
        QTest::newRow("ge") << 12 << "3" << "NAME >= 3";
        QTest::newRow("gt") << 13 << "3" << "NAME > 3";
        QTest::newRow("le") << 14 << "3" << "NAME <= 3";
        QTest::newRow("lt") << 15 << "3" << "NAME < 3";
        QTest::newRow("ne") << 16 << "3" << "NAME <> 3";
        QTest::newRow("true") << 21 << "x" << "NAME = .T.";
        QTest::newRow("false") << 22 << "x" << "NAME = .F.";
        QTest::newRow("date") << 31 << " 01.02.2003 " << "NAME = {01.02.2003}";
        QTest::newRow("memo begins") << 51 << "a" << "MEMO(\"NAME\") = \"a\"";
        QTest::newRow("memo contains") << 52 << "a" << "\"a\" $ MEMO(\"NAME\")";
        QTest::newRow("memo at") << 53 << "a" << "SUBSTR( MEMO(\"NAME\"), 0, 2) = \"a\"";
        QTest::newRow("memo right") << 54 << "a" << "RIGHT( MEMO(\"NAME\"), 2) = \"a\"";
        QTest::newRow("memo left") << 55 << "a" << "LEFT( MEMO(\"NAME\"), 2) = \"a\"";
        // A code outside the known ranges falls back to an unquoted equality with the trimmed
        // value.
        QTest::newRow("unknown code") << 0 << " 7 " << "NAME = 7";
        QTest::newRow("empty value") << 1 << "" << "NAME = \"\"";
        // When the value contains a double quote, the text is quoted with single quotes instead.
        QTest::newRow("double quote") << 1 << "a\"b" << "NAME = 'a\"b'";
        // When both quote kinds occur, the value is split at each double quote. The pieces are
        // joined with + and the lone double quote is written as '"', so the whole expression still
        // parses.
        QTest::newRow("both quotes") << 2 << "a\"b'c" << "(\"a\" + '\"' + \"b'c\") $ NAME";
    }
    void rowTexts() {
        QFETCH(int, code);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(rowText(cond(0, QStringLiteral("NAME"), code, value)), expected);
    }

    // Type letters share lists: '1' gets the character list and '5' the memo list. Unknown letters
    // get an empty list. The second argument of comparisonCode picks the memo code, so "enthält"
    // with true gives 52 instead of 2.
    void comparisonLists() {
        QCOMPARE(comparisonsForType(QLatin1Char('C')).first(), QStringLiteral("beginnt mit"));
        QCOMPARE(comparisonsForType(QLatin1Char('1')), comparisonsForType(QLatin1Char('C')));
        QCOMPARE(comparisonsForType(QLatin1Char('5')), comparisonsForType(QLatin1Char('M')));
        QCOMPARE(comparisonsForType(QLatin1Char('2')), QStringList({"ist Wahr", "ist Falsch"}));
        QCOMPARE(comparisonsForType(QLatin1Char('3')).size(), 6);
        QCOMPARE(comparisonsForType(QLatin1Char('4')), QStringList({"entspricht"}));
        QVERIFY(comparisonsForType(QLatin1Char('X')).isEmpty());
        QVERIFY(comparisonsForType(QLatin1Char('6')).isEmpty());
        QCOMPARE(comparisonCode(QStringLiteral("enthält"), true), 52);
        QCOMPARE(comparisonCode(QStringLiteral("ist kleiner gleich"), false), 14);
        QCOMPARE(comparisonCode(QStringLiteral("entspricht"), false), 31);
        QCOMPARE(aimCode(QStringLiteral("Keine")), int(CodeNone));
    }

    // The expectations pin the output format. A group is "( parts )"; CodeAll joins with .AND. and
    // CodeOne with .OR. CodeNone wraps each part as " .NOT. ( x )" and joins with .AND.; that
    // leading space is why the none cases show "(  .NOT.".
    void groups_data() {
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QVariant>("rows");
        auto put = [](const char* name, const char* expected, std::vector<QueryRow> rows) {
            QTest::newRow(name) << QString::fromUtf8(expected) << QVariant::fromValue(rows);
        };
        const QueryRow a = cond(0, "A", 11, "1"), b = cond(1, "B", 11, "1"), c = cond(1, "C", 11, "1");
        put("all", "( A = 1 .AND. B = 1 )", {header(0, 0, CodeAll), a, cond(0, "B", 11, "1")});
        put("one", "( A = 1 .OR. B = 1 )", {header(0, 0, CodeOne), a, cond(0, "B", 11, "1")});
        put("none", "(  .NOT. ( A = 1 ) .AND. .NOT. ( B = 1 ) )", {header(0, 0, CodeNone), a, cond(0, "B", 11, "1")});
        // A group with no parts still produces its parentheses with two spaces between them, "(
        // )".
        put("empty", "(  )", {header(0, 0, CodeAll)});
        // The header of group 1 at level 1 belongs to the top group, and its whole result becomes
        // one parenthesised part of the top group.
        put("child group", "( A = 1 .AND. ( B = 1 .OR. C = 1 ) )", {header(0, 0, CodeAll), a, header(1, 1, CodeOne), b, c});
        put("none over child", "(  .NOT. ( A = 1 ) .AND. .NOT. ( B = 1 .OR. C = 1 ) )",
            {header(0, 0, CodeNone), a, header(1, 1, CodeOne), b, c});
        put("only child groups", "( ( B = 1 .OR. C = 1 ) .AND. ( D = 1 .OR. E = 1 ) )",
            {header(0, 0, CodeAll), header(1, 1, CodeOne), b, c, header(2, 1, CodeOne), cond(2, "D", 11, "1"), cond(2, "E", 11, "1")});
        // Each child group keeps its own parentheses even when it holds a single condition.
        put("three siblings", "( ( B = 1 ) .OR. ( C = 1 ) .OR. ( D = 1 ) )",
            {header(0, 0, CodeOne), header(1, 1, CodeAll), b, header(2, 1, CodeAll), cond(2, "C", 11, "1"),
             header(3, 1, CodeAll), cond(3, "D", 11, "1")});
        // conditions of a group come before its child groups, whatever the display order
        put("conditions first", "( A = 1 .OR. ( B = 1 .AND. ( C = 1 ) ) )",
            {header(0, 0, CodeOne), header(1, 1, CodeAll), header(2, 2, CodeAll), cond(2, "C", 11, "1"), b, a});
        // Group 2 has no conditions of its own, only child group 3. It therefore renders as a
        // wrapper "( ( C = 1 .OR. D = 1 ) )", and that wrapper is what CodeNone negates.
        put("deep none", "( A = 1 .AND. (  .NOT. ( B = 1 ) .AND. .NOT. ( ( C = 1 .OR. D = 1 ) ) ) )",
            {header(0, 0, CodeAll), a, header(1, 1, CodeNone), b, header(2, 2, CodeAll), header(3, 3, CodeOne),
             cond(3, "C", 11, "1"), cond(3, "D", 11, "1")});
        // A condition with an empty field name is skipped entirely rather than producing an empty
        // part.
        put("row without field", "( A = 1 )", {header(0, 0, CodeAll), a, cond(0, "", 1, "x")});
    }
    void groups() {
        QFETCH(QString, expected);
        QFETCH(QVariant, rows);
        QCOMPARE(buildQuery(rows.value<std::vector<QueryRow>>()), expected);
    }


    // The type string gives one letter per field, in order: NAME C, BETRAG N, ODD X, NOTIZ 5. A
    // new row selects the first field and the first comparison of that field's type. A field of a
    // different known type replaces the comparison with the first entry of its list.
    void rowWidget() {
        TZebFrPanel row;
        row.setFieldTypeItems(QStringLiteral("CNX5"));
        row.setFieldNameItems({"NAME", "BETRAG", "ODD", "NOTIZ"});
        QCOMPARE(row.fieldName(), QStringLiteral("NAME"));
        QCOMPARE(row.comparison(), QStringLiteral("beginnt mit"));
        QCOMPARE(row.code(), 1);
        row.chooseComparison(QStringLiteral("enthält ab Position"));
        QCOMPARE(row.code(), 3);
        // Only the position comparison shows the position and length edits; the numeric field
        // below hides them again.
        QVERIFY(!row.posEdit()->isHidden());
        QVERIFY(!row.lenEdit()->isHidden());
        row.chooseField(QStringLiteral("BETRAG"));
        QCOMPARE(row.comparison(), QStringLiteral("ist gleich"));
        QVERIFY(row.posEdit()->isHidden());
        QVERIFY(!row.valueEdit()->isHidden());
        row.chooseField(QStringLiteral("ODD")); // unknown letter: the comparison stays
        QCOMPARE(row.comparison(), QStringLiteral("ist gleich"));
        row.chooseField(QStringLiteral("NOTIZ"));
        row.chooseComparison(QStringLiteral("enthält"));
        QCOMPARE(row.code(), 52);
        row.valueEdit()->setText(QStringLiteral("Mü"));
        QCOMPARE(rowText(row.row()), QStringLiteral("\"Mü\" $ MEMO(\"NOTIZ\")"));
        // With the one-letter type string, NAME becomes logical. Re-selecting it switches the row
        // to "ist Wahr" (code 21) and hides the value edit, because logical comparisons take no
        // value.
        row.setFieldTypeItems(QStringLiteral("L"));
        row.chooseField(QStringLiteral("NAME"));
        QCOMPARE(row.code(), 21);
        QVERIFY(row.valueEdit()->isHidden());
    }

    void dialogRowsAndDelete() {
        TFrmQuery dlg;
        // splitFieldNames splits at commas and at CR LF and trims each name, giving NAME, BETRAG
        // and AKTIV, which are matched to the letters C, N and L. A fresh dialog holds only the
        // top header, and Erstellen stays disabled.
        dlg.setFields(TFrmQuery::splitFieldNames(QStringLiteral("NAME, BETRAG\r\nAKTIV")), QStringLiteral("CNL"));
        QCOMPARE(dlg.rows().size(), size_t(1));
        QVERIFY(!dlg.erstellenButton()->isEnabled());
        auto rowNamed = [&](int i) { return dlg.rows()[size_t(i)]; };
        // top: a, group 1 "Eine" with b and c, then another condition on the top group
        dlg.selectRow(rowNamed(0));
        dlg.MenBedingungAnfuegenClick();                  // Bed1 a
        rowNamed(1)->valueEdit()->setText(QStringLiteral("A"));
        dlg.MenNeueGruppeClick();                         // Bed2 header of group 1
        QCOMPARE(rowNamed(2)->levelNr(), 1);
        rowNamed(2)->chooseAim(QStringLiteral("Eine"));
        dlg.selectRow(rowNamed(2));
        dlg.MenBedingungAnfuegenClick();                  // Bed3 b
        dlg.MenBedingungAnfuegenClick();                  // Bed4 c
        rowNamed(3)->chooseField(QStringLiteral("BETRAG"));
        rowNamed(3)->valueEdit()->setText(QStringLiteral(" 5 "));
        rowNamed(4)->chooseField(QStringLiteral("AKTIV"));
        dlg.selectRow(rowNamed(0));
        // Appending inserts directly below the selected row and renumbers every later row. The
        // former group header Bed2 therefore moves to Bed3, and the new condition takes the name
        // Bed2.
        dlg.MenBedingungAnfuegenClick();                  // lands after a, before the group
        // Six rows now exist: the header, a, the new condition, the group 1 header, b and c.
        QCOMPARE(dlg.highestIndex(), 5);
        QCOMPARE(rowNamed(2)->objectName(), QStringLiteral("Bed2"));
        QCOMPARE(rowNamed(2)->header(), false);
        QCOMPARE(rowNamed(3)->objectName(), QStringLiteral("Bed3"));
        // Rows are stacked at index times kHeight. Indentation follows nesting: a condition of the
        // top group sits at x 11, one in group 1 at x 21.
        QCOMPARE(rowNamed(3)->y(), 3 * TZebFrPanel::kHeight);
        QCOMPARE(rowNamed(1)->x(), 11);
        QCOMPARE(rowNamed(4)->x(), 21);
        rowNamed(2)->valueEdit()->setText(QStringLiteral("B"));
        // The new condition defaults to NAME. BETRAG's " 5 " is trimmed, and AKTIV's default
        // comparison "ist Wahr" yields .T.
        dlg.BtErstellenClick();
        QVERIFY(!dlg.memo()->isHidden());
        QCOMPARE(dlg.memo()->toPlainText(),
                 QStringLiteral("( NAME = \"A\" .AND. NAME = \"B\" .AND. ( BETRAG = 5 .OR. AKTIV = .T. ) )"));

        // Deleting a condition closes the gap.
        dlg.selectRow(rowNamed(2));
        dlg.MenLoescheBedingungClick();
        QCOMPARE(dlg.highestIndex(), 4);
        for (int i = 0; i <= 4; ++i) QCOMPARE(rowNamed(i)->objectName(), QStringLiteral("Bed%1").arg(i));
        // Deleting the subgroup's header takes its conditions along.
        dlg.selectRow(rowNamed(2));
        // Deleting a group header also deletes that group's conditions, so the rows drop from five
        // to two.
        dlg.MenLoescheBedingungClick();
        QCOMPARE(dlg.highestIndex(), 1);
        // The top header removes its conditions but stays.
        dlg.selectRow(rowNamed(0));
        // The top header is the one row that cannot be removed; deleting it only clears its
        // conditions.
        dlg.MenLoescheBedingungClick();
        QCOMPARE(dlg.highestIndex(), 0);
        QCOMPARE(rowNamed(0)->objectName(), QStringLiteral("Bed0"));
        dlg.BtErstellenClick();
        QCOMPARE(dlg.memo()->toPlainText(), QStringLiteral("(  )"));
    }


    // A left click on empty space of the scroll area's content widget stands for the top header.
    // It opens the row menu and enables Erstellen, but only while no group exists yet.
    void freeAreaClick() {
        TFrmQuery dlg;
        dlg.setFields({"NAME"}, QStringLiteral("C"));
        QWidget* area = dlg.findChild<QScrollArea*>()->widget();
        QTest::mouseClick(area, Qt::LeftButton, {}, QPoint(200, 100));
        QVERIFY(dlg.erstellenButton()->isEnabled());
        dlg.rowMenu()->hide();
        // With no row selected, the new group goes under the top header and becomes group 1 at
        // level 1.
        dlg.MenNeueGruppeClick(); // the click stood for the top header
        QCOMPARE(dlg.rows()[1]->objectName(), QStringLiteral("Bed1"));
        QCOMPARE(dlg.rows()[1]->header(), true);
        QCOMPARE(dlg.rows()[1]->x(), 11);
        QCOMPARE(dlg.groupCounter(), 1);
        dlg.selectRow(dlg.rows()[1]);
        dlg.MenBedingungAnfuegenClick();
        QCOMPARE(dlg.rows()[2]->x(), 21);
        // Once a group exists the free area does nothing.
        QTest::mouseClick(area, Qt::LeftButton, {}, QPoint(200, 100));
        QVERIFY(dlg.rowMenu()->isHidden());
    }

    // ZebQuery runs the dialog modally. The zero-delay timer fires inside that modal loop, so the
    // lambda drives the live dialog and then presses the named button.
    void exportOkAndCancel() {
        auto press = [](const QString& button, bool erstellenFirst) {
            QTimer::singleShot(0, [button, erstellenFirst] {
                auto* dlg = qobject_cast<TFrmQuery*>(QApplication::activeModalWidget());
                QVERIFY(dlg);
                // ZebQuery's first coordinate is the top and its second the left, so (30, 40)
                // places the dialog at x 40, y 30.
                QCOMPARE(dlg->pos(), QPoint(40, 30));
                dlg->selectRow(dlg->rows().front());
                dlg->MenBedingungAnfuegenClick();
                dlg->rows()[1]->valueEdit()->setText(QStringLiteral("Ä"));
                if (erstellenFirst) dlg->BtErstellenClick();
                for (auto* b : dlg->findChildren<QPushButton*>())
                    if (b->text() == button) b->click();
            });
        };
        press(QStringLiteral("Ok"), false);
        // The quotes around "NAME" in the field list are dropped. Ok returns the query even
        // without Erstellen, and the Ä typed into the row reaches the returned bytes as the byte
        // shown.
        const QByteArray ok = ZebQuery(30, 40, "\"NAME\",DATUM", "CD", nullptr);
        QCOMPARE(ok, QByteArray("( NAME = \"\xC4\" )"));
        // Cancel returns an empty result even after Erstellen has built a query.
        press(QStringLiteral("Abbrechen"), true);
        QCOMPARE(QByteArray(ZebQuery(30, 40, "NAME", "C", nullptr)), QByteArray());
    }


    void sortEntries() {
        // Entries are split only at a + outside parentheses and trimmed, so the + inside
        // LEFT(A+B,3) stays.
        QCOMPARE(splitSortEntries(QStringLiteral("LOWER(NAME)+DTOS(DATUM)")), QStringList({"LOWER(NAME)", "DTOS(DATUM)"}));
        QCOMPARE(splitSortEntries(QStringLiteral(" LEFT(A+B,3) + C ")), QStringList({"LEFT(A+B,3)", "C"}));
        QVERIFY(splitSortEntries(QStringLiteral("  ")).isEmpty());

        const QStringList names{"NAME", "BETRAG", "DATUM"}, types{"C", "N", "D"};
        // A bare field gives its own type. DTOS makes C and VAL makes N, and a closed string
        // literal is C. An unclosed literal or an unknown function such as UPPER gives a blank.
        QCOMPARE(sortEntryType("BETRAG", names, types), QChar('N'));
        QCOMPARE(sortEntryType("DTOS(DATUM)", names, types), QChar('C'));
        QCOMPARE(sortEntryType("VAL(NAME)", names, types), QChar('N'));
        QCOMPARE(sortEntryType("\"x\"", names, types), QChar('C'));
        QCOMPARE(sortEntryType("\"x", names, types), QChar(' '));
        QCOMPARE(sortEntryType("UPPER(NAME)", names, types), QChar(' '));
        QCOMPARE(sortFunctionsFor('D'), QStringList({"DTOS()"}));
        QCOMPARE(sortFunctionsFor('N'), QStringList({"STR(,,)"}));
        QCOMPARE(sortFunctionsFor('C').size(), 9);

        // The field goes right after the first opening parenthesis, leaving the parameter slots
        // empty for the user.
        QCOMPARE(applySortFunction("LEFT(,)", "NAME"), QStringLiteral("LEFT(NAME,)"));
        QCOMPARE(applySortFunction("DTOS()", "DATUM"), QStringLiteral("DTOS(DATUM)"));
        // Only the outermost function and its parameters are removed, so a nested UPPER(NAME)
        // survives.
        QCOMPARE(removeSortFunction("LEFT(NAME,10)"), QStringLiteral("NAME"));
        QCOMPARE(removeSortFunction("DTOS(DATUM)"), QStringLiteral("DATUM"));
        QCOMPARE(removeSortFunction("LEFT(UPPER(NAME),10)"), QStringLiteral("UPPER(NAME)"));
        QCOMPARE(removeSortFunction("SUBSTR(NAME,1,2)"), QStringLiteral("NAME"));
        QCOMPARE(removeSortFunction("NAME"), QStringLiteral("NAME"));

        // The count is the number of parameter slots after the first argument: 2 for STR, 1 for
        // LEFT and 0 for DTOS.
        SortParams p = scanSortParams("STR(BETRAG,,)");
        QCOMPARE(p.count, 2);
        p.value1 = "10";
        p.value2 = "2";
        QCOMPARE(writeSortParams("STR(BETRAG,,)", p), QStringLiteral("STR(BETRAG,10,2)"));
        p = scanSortParams("STR(BETRAG,10,2)");
        QCOMPARE(p.value1, QStringLiteral("10"));
        QCOMPARE(p.value2, QStringLiteral("2"));
        // Only the outermost function's parameters are read; the 5 inside the inner STR is
        // ignored.
        p = scanSortParams("LEFT(STR(X,5),3)");
        QCOMPARE(p.count, 1);
        QCOMPARE(p.value1, QStringLiteral("3"));
        QCOMPARE(scanSortParams("DTOS(DATUM)").count, 0);

        // NAME is C and BETRAG is N, so the types differ. badEntry points at index 1, the first
        // entry that disagrees.
        SortCheck c = joinSortEntries({"NAME", "BETRAG"}, names, types);
        QVERIFY(!c.ok);
        QCOMPARE(c.badEntry, 1);
        QVERIFY(c.message.startsWith("Es wurden ungleiche Feldtypen"));
        c = joinSortEntries({"NAME", "SUBSTR(NAME,,)"}, names, types);
        QCOMPARE(c.message, QStringLiteral("Parameter einer Funktion fehlt!"));
        c = joinSortEntries({"NAME", "STR(BETRAG,10,2)"}, names, types);
        // Valid entries are joined with " + ". An empty list is never ok.
        QVERIFY(c.ok);
        QCOMPARE(c.expression, QStringLiteral("NAME + STR(BETRAG,10,2)"));
        QVERIFY(!joinSortEntries({}, names, types).ok);
    }


    void sortDialog() {
        QStringList boxes;
        // The hook collects every message box text instead of showing a modal box, which would
        // block the test; it is cleared at the end.
        setBoxHook([&](const Box& b) { boxes << b.text; });
        TSortDlg dlg;
        dlg.start({"NAME", "BETRAG", "DATUM"}, {"C", "N", "D"}, QStringLiteral("LOWER(NAME)+DTOS(DATUM)"));
        QCOMPARE(dlg.entries(), QStringList({"LOWER(NAME)", "DTOS(DATUM)"}));
        QCOMPARE(dlg.lbFunkt->count(), 11);
        QVERIFY(!dlg.sbtnAdd->isEnabled());
        dlg.sbtnRemoveClick(); // nothing selected: nothing happens
        dlg.lbSortClick(0);
        dlg.sbtnRemoveClick();
        dlg.lbSortClick(0);
        dlg.sbtnRemoveClick();
        QVERIFY(dlg.entries().isEmpty());
        // OK with no entries shows no box and leaves the dialog open, so its result stays
        // Rejected.
        dlg.OKBtnClick(); // an empty list keeps the dialog open
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QVERIFY(boxes.isEmpty());

        dlg.lbFields->setCurrentRow(2);
        // After an add, the function list shows only the functions for the added entry's type.
        // DATUM is D, so only DTOS() appears.
        dlg.sbtnAddClick();
        QCOMPARE(dlg.lbFunkt->count(), 1);
        QCOMPARE(dlg.lbFunkt->item(0)->text(), QStringLiteral("DTOS()"));
        dlg.sbtnRemoveClick();
        dlg.lbFields->setCurrentRow(0);
        dlg.sbtnAddClick();
        dlg.lbFields->setCurrentRow(1);
        dlg.sbtnAddClick();
        QCOMPARE(dlg.lbFunkt->item(0)->text(), QStringLiteral("STR(,,)"));
        QVERIFY(dlg.sbtnUp->isEnabled());
        QVERIFY(!dlg.sbtnDown->isEnabled());
        // With entry 0 selected, OK reports the type clash and moves the selection to the
        // offending entry 1.
        dlg.lbSortClick(0);
        dlg.OKBtnClick();
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes[0].startsWith("Es wurden ungleiche Feldtypen"));
        QCOMPARE(dlg.lbSort->currentRow(), 1);
        dlg.lbFunkt->setCurrentRow(0);
        // Applying a function to the selected entry shows the parameter panel, labelled by that
        // function's parameters.
        dlg.sbtnAddFuncClick();
        QCOMPARE(dlg.entries()[1], QStringLiteral("STR(BETRAG,,)"));
        QVERIFY(!dlg.paramPanel->isHidden());
        QCOMPARE(dlg.Label4->text(), QStringLiteral("Länge:"));
        QCOMPARE(dlg.Label5->text(), QStringLiteral("Dezimal:"));
        QCOMPARE(dlg.lbSort->toolTip(), QString()); // 13 characters: no hint
        dlg.EditNSep1->setText("10");
        dlg.EditNSep2->setText("2");
        // Clicking an entry first writes the parameter edits back into the previously selected
        // entry. The now longer entry gets its full text as a tooltip.
        dlg.lbSortClick(1); // writes the parameters back
        QCOMPARE(dlg.entries()[1], QStringLiteral("STR(BETRAG,10,2)"));
        QCOMPARE(dlg.lbSort->toolTip(), QStringLiteral("STR(BETRAG,10,2)"));
        dlg.OKBtnClick();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.expression(), QStringLiteral("NAME + STR(BETRAG,10,2)"));

        TSortDlg sub;
        sub.start({"NAME"}, {"C"}, QStringLiteral("NAME"));
        sub.lbSortClick(0);
        sub.lbFunkt->setCurrentRow(6); // SUBSTR among the character functions
        sub.sbtnAddFuncClick();
        QCOMPARE(sub.entries()[0], QStringLiteral("SUBSTR(NAME,,)"));
        QCOMPARE(sub.Label4->text(), QStringLiteral("Start:"));
        QCOMPARE(sub.EditNSep1->text(), QString());
        sub.OKBtnClick();
        QCOMPARE(boxes.last(), QStringLiteral("Parameter einer Funktion fehlt!"));
        QVERIFY(sub.sbtnRemoveFunc->isEnabled());
        // Removing the function restores the bare field and hides the parameter panel again.
        sub.sbtnRemoveFuncClick();
        QCOMPARE(sub.entries()[0], QStringLiteral("NAME"));
        QVERIFY(sub.paramPanel->isHidden());
        setBoxHook({});
    }

    void sortAndSelectExports() {
        // ZebSortDlg edits this buffer in place; it is sized well above the expressions used here.
        char buffer[256] = "NAME+BETRAG";
        QTimer::singleShot(0, [] {
            auto* dlg = qobject_cast<TSortDlg*>(QApplication::activeModalWidget());
            QVERIFY(dlg);
            dlg->lbSortClick(1);
            dlg->sbtnRemoveClick();
            dlg->OKBtnClick();
        });
        // The timer removes BETRAG and accepts. The call returns true and the buffer holds the
        // remaining expression.
        QVERIFY(ZebSortDlg(10, 10, buffer, "NAME,BETRAG", "C,N", nullptr));
        QCOMPARE(QByteArray(buffer), QByteArray("NAME"));
        QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
        // Closing the window returns false and leaves the buffer as the previous call wrote it.
        QVERIFY(!ZebSortDlg(10, 10, buffer, "NAME,BETRAG", "C,N", nullptr));
        QCOMPARE(QByteArray(buffer), QByteArray("NAME"));

        // ZebSel lists the CR LF-separated lines and returns the chosen line's bytes unchanged.
        // With no row selected, Ok returns nothing.
        auto pick = [](int row) {
            QTimer::singleShot(0, [row] {
                auto* dlg = qobject_cast<TFormSelect*>(QApplication::activeModalWidget());
                QVERIFY(dlg);
                QCOMPARE(dlg->windowTitle(), QStringLiteral("Zeilen"));
                QCOMPARE(dlg->ListBox1->count(), 2);
                if (row >= 0) dlg->ListBox1->setCurrentRow(row);
                dlg->OkBtn->click();
            });
        };
        pick(1);
        QCOMPARE(QByteArray(ZebSel(0, 0, "Zeilen", "Hinweis", "erste\r\nzweite \xE4", nullptr)), QByteArray("zweite \xE4"));
        pick(-1);
        QCOMPARE(QByteArray(ZebSel(0, 0, "Zeilen", "Hinweis", "erste\r\nzweite", nullptr)), QByteArray());
    }

    // Every comparison of every type, in nested groups of each kind, must parse.
    void generatedConditionCompiles() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto table = tabulon::engine::Table::create((std::filesystem::path(dir.path().toStdString()) / "T.DBF").string(),
                                            tabulon::engine::CreateLevel::DBase3,
                                            {{"NAME", 'C', 20, 0}, {"BETRAG", 'N', 10, 2}, {"DATUM", 'D', 8, 0},
                                             {"AKTIV", 'L', 1, 0}});
        // The NAME value holds both quote kinds to force the concatenated form. Logical fields get
        // no value.
        const struct { QString field; QChar type; QString value; } fields[] = {
            {"NAME", 'C', "Mü\"ller's"}, {"BETRAG", 'N', "1003.45"}, {"DATUM", 'D', "01.02.2003"}, {"AKTIV", 'L', ""}};
        for (int aim : {int(CodeAll), int(CodeOne), int(CodeNone)}) {
            std::vector<QueryRow> rows{header(0, 0, aim)};
            int group = 0;
            for (const auto& f : fields) {
                // Each field gets its own child group of the opposite kind, CodeNone under CodeAll
                // or CodeOne and CodeAll under CodeNone. Every branch of buildQuery is thereby
                // reached for every comparison.
                rows.push_back(header(++group, 1, aim == CodeNone ? CodeAll : CodeNone));
                for (const QString& comparison : comparisonsForType(f.type))
                    rows.push_back(cond(group, f.field, comparisonCode(comparison, false), f.value, 1));
            }
            const QString query = buildQuery(rows);
            try {
                auto e = tabulon::engine::Expression::compile(forEngine(query), table.get());
                // A query compiled as anything but a logical expression would not work as a filter
                // condition. A compile error fails the test with the offending query text.
                QCOMPARE(int(e->type()), int(tabulon::engine::ExprType::Logical));
            } catch (const std::exception& ex) {
                QFAIL(qPrintable(query + QStringLiteral(": ") + QString::fromUtf8(ex.what())));
            }
        }
    }
};

QTEST_MAIN(TestBuilders)
#include "tst_builders.moc"
