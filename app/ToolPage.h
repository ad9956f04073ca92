#pragma once
// One collapsible page: a header button with an arrow and the page's widget.

#include <QWidget>

class QLabel;
namespace Ui {
class ToolPage;
}

class ToolPage : public QWidget
{
    Q_OBJECT
public:
    explicit ToolPage(QWidget* parent = nullptr);
    ~ToolPage() override;

    bool isExpanded() const { return expanded; }
    QLabel* arrow() const { return arrowLabel; }

public slots:
    void addWidget(const QString& title, QWidget* widget);
    void expand();
    void collapse();

private slots:
    void onPushButtonFoldClicked();

protected:
    void changeEvent(QEvent* e) override;

private:
    void showArrow(const QString& resource);

    Ui::ToolPage* ui;
    QString titleSource; // untranslated, for a language change
    bool expanded = true;
    QLabel* arrowLabel;
};
