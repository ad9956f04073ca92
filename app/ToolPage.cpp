/*
 * Shows a titled widget under a header button that folds it away. A click flips between expand and
 * collapse, which keep the content's visibility, the expanded flag and the arrow picture in step.
 * A language change translates the header again from the stored source title.
 */
#include "ToolPage.h"

#include "AppResources.h"
#include "ui_ToolPage.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>

ToolPage::ToolPage(QWidget* parent) : QWidget(parent), ui(new Ui::ToolPage)
{
    initAppResources();
    ui->setupUi(this);
    // Without it the content's border from the style sheet is not drawn.
    ui->widgetContent->setAttribute(Qt::WA_StyledBackground);

    arrowLabel = new QLabel(this);
    arrowLabel->setFixedSize(20, 20);
    showArrow(QStringLiteral(":/down-arrow.png"));
    // The layout sits on the button itself, so the arrow appears at its right end, 5 pixels in
    // from the edge.
    auto* header = new QHBoxLayout(ui->pushButtonFold);
    header->setContentsMargins(0, 0, 5, 0);
    header->addStretch(1);
    header->addWidget(arrowLabel);

    connect(ui->pushButtonFold, &QPushButton::clicked, this, &ToolPage::onPushButtonFoldClicked);
}

ToolPage::~ToolPage()
{
    delete ui;
}

void ToolPage::addWidget(const QString& title, QWidget* widget)
{
    titleSource = title;
    ui->pushButtonFold->setText(QCoreApplication::translate("ToolPage", title.toUtf8().constData()));
    ui->verticalLayoutContent->addWidget(widget);
}

void ToolPage::changeEvent(QEvent* e)
{
    // Until addWidget has stored a title there is nothing to translate, so the button keeps its
    // text.
    if (e->type() == QEvent::LanguageChange && !titleSource.isEmpty())
        ui->pushButtonFold->setText(QCoreApplication::translate("ToolPage", titleSource.toUtf8().constData()));
    QWidget::changeEvent(e);
}

void ToolPage::expand()
{
    ui->widgetContent->show();
    expanded = true;
    showArrow(QStringLiteral(":/down-arrow.png"));
}

void ToolPage::collapse()
{
    ui->widgetContent->hide();
    expanded = false;
    showArrow(QStringLiteral(":/left-arrow.png"));
}

void ToolPage::onPushButtonFoldClicked()
{
    if (expanded)
        collapse();
    else
        expand();
}

void ToolPage::showArrow(const QString& resource)
{
    arrowLabel->setPixmap(
        QPixmap(resource).scaled(arrowLabel->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}
