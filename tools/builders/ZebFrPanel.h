#pragma once
// One row of the condition builder: a condition (field, comparison, value) or
// the header of a group that says whether all, one or none of its rows must hold.
#include <QFrame>
#include <QStringList>

#include "tools/builders/QueryText.h"

class QLabel;
class QLineEdit;
class QMenu;

namespace zebtools {

class TZebFrPanel : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 395;
    static constexpr int kHeight = 22;
    // The designed height, or more when the font needs it.
    static int rowHeight(const QFont& font);

    explicit TZebFrPanel(QWidget* parent = nullptr);

    void setFieldNameItems(const QStringList& names); // the first name becomes the row's field
    const QStringList& fieldNameItems() const { return fieldNames_; }
    void setFieldTypeItems(const QString& letters);
    const QString& fieldTypeItems() const { return fieldTypes_; }
    void setGroupNr(int group) { group_ = group; }
    int groupNr() const { return group_; }
    void setLevelNr(int level) { level_ = level; }
    int levelNr() const { return level_; }
    void setHeader(bool header);
    bool header() const { return header_; }

    // What the user picks from the drop-downs; also reachable without a mouse.
    void chooseField(const QString& name);
    void chooseComparison(const QString& text);
    void chooseAim(const QString& aim);

    QString fieldName() const;
    QString comparison() const;
    QString aim() const;
    int code() const { return code_; }
    bool memo() const { return memo_; }
    QLineEdit* valueEdit() const { return value_; }
    QLineEdit* posEdit() const { return pos_; }
    QLineEdit* lenEdit() const { return len_; }
    QueryRow row() const;

signals:
    // The row's menu was requested (the "+" of a condition, "Bedingungen" of a header).
    void bedingung(zebtools::TZebFrPanel* sender, int group, const QString& rowName, int level);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QChar typeOf(const QString& field) const;
    void refreshCode();
    void layoutRow();
    void popupList(QLabel* anchor, const QStringList& items, void (TZebFrPanel::*choose)(const QString&));

    QStringList fieldNames_;
    QString fieldTypes_;
    int group_ = 0;
    int level_ = 0;
    bool header_ = false;
    bool memo_ = false;
    int code_ = 0;

    QLabel* plus_;
    QLabel* feld_;
    QLabel* field_;
    QLabel* comparison_;
    QLineEdit* pos_;
    QLabel* folgende_;
    QLineEdit* len_;
    QLabel* zeichen_;
    QLineEdit* value_;
    QLabel* aim_;
    QLabel* middle_;
    QLabel* bedingungen_;
    QLabel* ending_;
};

} // namespace zebtools
