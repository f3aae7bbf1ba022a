#pragma once
// TZebIndexPanel: one row of the index editor - name, key expression, the "..."
// button for the key dialog, "Eindeutig", "Absteigend" and the FOR condition.
#include <QFrame>
#include <QString>
#include <functional>

class QCheckBox;
class QToolButton;

namespace tabulon::controls {
class TxEdit;
}

namespace tabulon::app {

class TZebIndexPanel : public QFrame {
    Q_OBJECT
public:
    // Wider than 461: the check boxes show their whole captions, and the FOR condition.
    static constexpr int kWidth = 616;
    static constexpr int kHeight = 24;
    // The height of a row at that font (kHeight at the default font, more at a larger one).
    static int Height(const QFont& font);

    explicit TZebIndexPanel(QWidget* parent = nullptr);

    QString InTagname() const;
    void SetInTagname(const QString& text);
    QString InExpression() const;
    void SetInExpression(const QString& text);
    int InOption() const; // 1 when "Eindeutig" is ticked
    void SetInOption(int option);
    bool InDescend() const;
    void SetInDescend(bool on);
    QString InFor() const;
    void SetInFor(const QString& text);

    std::function<void(TZebIndexPanel*)> OnButton;
    std::function<void(TZebIndexPanel*, const QString& name)> OnSelect;

    controls::TxEdit* EdName = nullptr;
    controls::TxEdit* EdExpression = nullptr;
    QToolButton* BtExpression = nullptr;
    QCheckBox* CbUnique = nullptr;
    QCheckBox* CbDescend = nullptr;
    controls::TxEdit* EdFor = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetRaised(bool on);
};

} // namespace tabulon::app
