#pragma once
// A vertical stack of collapsible pages inside a scroll area; each parameter
// dock holds one.

#include <QWidget>

class QVBoxLayout;
namespace Ui {
class ToolBox;
}

class ToolBox : public QWidget
{
    Q_OBJECT
public:
    explicit ToolBox(QWidget* parent = nullptr);
    ~ToolBox() override;

    void addPage(const QString& title, QWidget* widget);

private:
    Ui::ToolBox* ui;
    QVBoxLayout* pageLayout;
};
