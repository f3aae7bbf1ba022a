#pragma once
// The condition builder dialog and its export ZebQuery.
#include <QDialog>
#include <QString>
#include <vector>

#include "tools/Export.h"
#include "tools/builders/ZebFrPanel.h"

class QAction;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

namespace zebtools {

class TFrmQuery : public QDialog {
    Q_OBJECT
public:
    explicit TFrmQuery(QWidget* parent = nullptr);

    // Field names and their type letters (one letter per name, same order).
    void setFields(const QStringList& names, const QString& types);

    // The row menu was requested on a row: it becomes the current row.
    void selectRow(TZebFrPanel* row);
    // The row menu's commands, on the current row.
    void MenBedingungAnfuegenClick();
    void MenLoescheBedingungClick();
    void MenNeueGruppeClick();
    // "Erstellen": regenerate the memo from the rows.
    void BtErstellenClick();

    const std::vector<TZebFrPanel*>& rows() const { return rows_; }
    int highestIndex() const { return highest_; }
    int groupCounter() const { return groupCounter_; }
    QString queryText() const { return result_; }
    QPlainTextEdit* memo() const { return memo_; }
    QPushButton* erstellenButton() const { return btErstellen_; }
    QMenu* rowMenu() const { return rowMenu_; }

    // Splits a field-name text at commas, blanks and line breaks; double quotes keep an item whole.
    static QStringList splitFieldNames(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onBedingung(TZebFrPanel* sender, int group, const QString& rowName, int level);
    TZebFrPanel* newRow(bool header);
    int moveOldEntrys();
    void placeRow(TZebFrPanel* row, int index);
    void accept() override;

    QStringList fieldNames_;
    QString fieldTypes_;
    std::vector<TZebFrPanel*> rows_;
    int highest_ = 0;
    int groupCounter_ = 0;
    int currentGroup_ = 0;
    int currentLevel_ = 0;
    QString currentRow_;
    QString result_;

    QScrollArea* scroll_;
    QWidget* rowArea_;
    QPlainTextEdit* memo_;
    QPushButton* btErstellen_;
    QMenu* rowMenu_;
};

} // namespace zebtools

// Shows the condition builder; returns the condition when closed with "Ok", else an
// empty text. The text belongs to the library and stays valid until the next call.
ZEB_EXPORT const char* ZebQuery(int32_t top, int32_t left, const char* fieldNames, const char* fieldTypes,
                                void* appWindow);
