// The "Filter configuration" dialog: one plug-in's tags and additional text. It keeps
// nothing of its own between uses: ConfigurePlugIn (piconf.h) loads it from a record.
#pragma once

#include <QDialog>
#include <array>

class QCheckBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

class TFilterConfForm : public QDialog {
    Q_OBJECT
public:
    explicit TFilterConfForm(QWidget* parent = nullptr);

    QLabel* Label1;
    QRadioButton* IntTag;
    QRadioButton* BoolTags;
    QSpinBox* TagInt;
    QFrame* PanelBool;
    QLabel* Label2;
    QPlainTextEdit* AddInfo;
    QPushButton* OK;
    QPushButton* Cancel;
    // Box k (1 to 32) stands for bit k-1 of Tags; index 0 is unused.
    std::array<QCheckBox*, 33> TagBool{};

    void FormCreate();
    void IntTagClick();
    void BoolTagsClick();

protected:
    void showEvent(QShowEvent* event) override;
};

extern TFilterConfForm* FilterConfForm;
