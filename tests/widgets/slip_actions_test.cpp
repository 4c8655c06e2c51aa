#include "core/theme/app_theme.h"
#include "features/shifts/shift_slip.h"
#include "features/shifts/slip_output.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The paper box sits beside two stretching buttons in a narrow sheet: the area where it
// writes its text holds every choice whole, at the size its style sheet writes it.
TEST(SlipPaperBoxTest, thePaperBoxIsNotClippedInANarrowRow) {
    AppTheme::applyLight(*qApp);
    for (const int width : {360, 480, 900}) {
        SCOPED_TRACE(width);
        auto window = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(window.get());
        layout->addWidget(createSlipActions([] { return ShiftSlip{}; }, SlipPaper::receipt80mm));
        window->resize(width, 80);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        auto* papers = window->findChild<QComboBox*>(QStringLiteral("slipPaper"));
        ASSERT_NE(papers, nullptr);
        QFont shown = papers->font();
        shown.setPixelSize(15);
        const QFontMetrics metrics(shown);
        for (int i = 0; i < papers->count(); ++i) {
            papers->setCurrentIndex(i);
            QStyleOptionComboBox option;
            option.initFrom(papers);
            option.currentText = papers->currentText();
            option.subControls = QStyle::SC_All;
            const QRect field = papers->style()->subControlRect(
                QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, papers);
            EXPECT_GE(field.width(), metrics.horizontalAdvance(papers->currentText()))
                << papers->currentText().toStdString() << " in " << papers->width();
            // What the box asks for, its style sheet's padding and arrow included, is what it
            // was given.
            EXPECT_LE(papers->sizeHint().width(), papers->width());
            EXPECT_LE(papers->sizeHint().height(), papers->height());
        }
    }
}

}  // namespace
