#pragma once
// The key expression dialog: fields, wrapped in functions, joined with " + ".
#include <QDialog>
#include <QStringList>

#include "tools/Export.h"
#include "tools/builders/SortText.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;
class QWidget;

namespace zebtools {

class TSortDlg : public QDialog {
    Q_OBJECT
public:
    explicit TSortDlg(QWidget* parent = nullptr);

    // Fields, their type letters and the expression to start from.
    void start(const QStringList& fieldNames, const QStringList& types, const QString& expression);
    QString expression() const { return expression_; }
    QStringList entries() const;

    QListWidget* lbFields;
    QListWidget* lbSort;
    QListWidget* lbFunkt;
    QToolButton* sbtnAdd;
    QToolButton* sbtnRemove;
    QToolButton* sbtnAddFunc;
    QToolButton* sbtnRemoveFunc;
    QToolButton* sbtnUp;
    QToolButton* sbtnDown;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QWidget* paramPanel;
    QLabel* Label4;
    QLineEdit* EditNSep1;
    QLabel* Label5;
    QLineEdit* EditNSep2;

    void sbtnAddClick();
    void sbtnRemoveClick();
    void sbtnAddFuncClick();
    void sbtnRemoveFuncClick();
    void sbtnUpClick();
    void sbtnDownClick();
    void OKBtnClick();
    void lbSortClick(int row); // selects a sort entry

private:
    void writeBackParams();
    void setupParams();
    void refreshButtons();
    void refreshFunctions();
    QChar typeOf(const QString& entry) const;
    void setEntry(int row, const QString& text);

    QStringList types_;
    QString expression_;
    SortParams pending_;
};

class TFormSelect : public QDialog {
    Q_OBJECT
public:
    explicit TFormSelect(QWidget* parent = nullptr);
    QListWidget* ListBox1;
    QPushButton* OkBtn;
};

} // namespace zebtools

// Key expression dialog: buffer (256 bytes) holds the expression on entry and,
// when the result is true, the new one on exit. Names and types are comma lists.
ZEB_EXPORT bool ZebSortDlg(int32_t top, int32_t left, char* buffer, const char* fieldNames,
                           const char* fieldTypes, void* appWindow);
// Line picker: lines separated by CR LF; returns the chosen line or an empty
// text; the text belongs to the library and stays valid until the next call.
ZEB_EXPORT const char* ZebSel(int32_t top, int32_t left, const char* caption, const char* hint,
                              const char* lines, void* appWindow);
