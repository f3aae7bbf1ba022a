#pragma once
// The band designer: bands stacked on the page, objects placed, moved and
// sized on a millimetre grid, texts and expressions edited with a chooser of
// fields, variables and functions, fonts, frames, alignment, undo, save.
#include <QDialog>
#include <QMap>
#include <QStringList>
#include <QUndoStack>
#include <functional>
#include <optional>

#include "report/Model.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGraphicsScene;
class QGraphicsView;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace tabulon::report {

// What the program tells the designer.
struct DesignerContext {
    // Field names per data set ("DATENBANK" -> KUNDENNR, NAME, ...).
    QMap<QString, QStringList> fields;
    // The program's dictionary entries (a leading blank names a category).
    std::vector<Variable> programVariables;
    // Functions the program adds: name, category, description.
    struct Function {
        QString name, category, description;
    };
    std::vector<Function> functions;
    // Shows the report being edited with the program's data.
    std::function<void(const Report&, QWidget* parent)> preview;
};

class ReportDesigner : public QDialog {
    Q_OBJECT
public:
    ReportDesigner(Report report, QString path, DesignerContext context, QWidget* parent = nullptr);
    ~ReportDesigner() override;

    const Report& report() const { return report_; }
    const QString& path() const { return path_; }
    bool modified() const { return !undo_.isClean(); }
    QUndoStack& undoStack() { return undo_; }

    // ---- editing, each one undo step ----
    void addBand(BandType type);
    void removeBand(int band);
    void addObject(ObjectType type, const QString& text = {});
    void removeSelected();
    void moveObject(int band, int index, double x, double y);
    void resizeObject(int band, int index, double width, double height);
    void changeObject(int band, int index, const ReportObject& object, const QString& what);
    void changeBand(int band, const Band& value, const QString& what);
    void select(int band, int index); // index -1 selects the band
    int selectedBand() const { return band_; }
    int selectedObject() const { return object_; }

    bool save();                          // writes the file; false (with a message) on failure
    bool saved() const { return saved_; } // saved at least once
    // "[NAME]" and the like, chosen from fields, variables and functions; empty on cancel.
    QString chooseExpression();

    // Scene scale: pixels per millimetre.
    static constexpr double kScale = 3.4;
    static constexpr double kGutter = 28; // mm left of the page for band captions
    static constexpr double kCaption = 4; // mm above each band for its caption

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply(Report after, const QString& what);
    void setReport(const Report& r);
    void rebuild();
    void showProperties();
    void propertyEdited();
    bool confirmClose();
    double bandTop(int band) const;

    friend class ReportUndo;
    friend class DesignItem;
    Report report_;
    QString path_;
    DesignerContext context_;
    QUndoStack undo_;
    int band_ = -1, object_ = -1;
    bool updating_ = false;
    bool saved_ = false;

    QGraphicsScene* scene_ = nullptr;
    QGraphicsView* view_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    // object properties
    QPlainTextEdit* text_ = nullptr;
    QDoubleSpinBox *x_ = nullptr, *y_ = nullptr, *w_ = nullptr, *h_ = nullptr;
    QComboBox *family_ = nullptr, *align_ = nullptr, *valign_ = nullptr;
    QDoubleSpinBox* size_ = nullptr;
    QCheckBox *bold_ = nullptr, *italic_ = nullptr, *underline_ = nullptr, *wrap_ = nullptr,
              *stretch_ = nullptr;
    QCheckBox *frameLeft_ = nullptr, *frameTop_ = nullptr, *frameRight_ = nullptr,
              *frameBottom_ = nullptr;
    QDoubleSpinBox* lineWidth_ = nullptr;
    QLineEdit* format_ = nullptr;
    // band properties
    QLabel* bandLabel_ = nullptr;
    QDoubleSpinBox* bandHeight_ = nullptr;
    QComboBox* dataSet_ = nullptr;
    QLineEdit* condition_ = nullptr;
    QCheckBox* newPage_ = nullptr;
    QLineEdit* title_ = nullptr;
    QDoubleSpinBox* page_[6] = {};
};

// Opens the designer modally on a report file (a new report when it does not
// exist). Returns true when the file was saved.
bool designReport(const QString& path, const DesignerContext& context, QWidget* parent);

} // namespace tabulon::report
