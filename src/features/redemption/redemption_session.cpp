/*
 * Fills in the two kinds a redemption session is built over: the messages each one shows, and the
 * repository calls behind its lookup and write-off. Vouchers go by source and code, while gift
 * cards go by card number alone and the source is ignored.
 */
#include "features/redemption/redemption_session.h"

const RedemptionTexts& VoucherRedemption::texts() {
    // Built once on the first call and returned by reference, so every session shares one set.
    static const RedemptionTexts texts{
        QStringLiteral("请先输入或扫描券码"),
        QStringLiteral("核销结果未知，正在重新查询该券码…"),
        QStringLiteral("上次核销结果未知，重新查询显示该券仍可核销，请确认后再核销"),
        QStringLiteral("核销结果未知，请到历史订单核对："),
    };
    return texts;
}

QCoro::Task<VoucherLookup> VoucherRedemption::lookUp(PosRedemptionRepository& repository,
                                                     const RedemptionCode& code) {
    return repository.lookupVoucher(code.source, code.code);
}

QCoro::Task<VoucherVerifyResult> VoucherRedemption::writeOff(PosRedemptionRepository& repository,
                                                             const RedemptionCode& code,
                                                             const QByteArray& key) {
    // The key comes from the session's MoneyCall, which reuses it when a write-off with an unknown
    // outcome is confirmed again.
    return repository.verifyVoucher(code.source, code.code, key);
}

const RedemptionTexts& GiftCardRedemption::texts() {
    static const RedemptionTexts texts{
        QStringLiteral("请先输入或扫描卡号"),
        QStringLiteral("核销结果未知，正在重新查询该卡…"),
        QStringLiteral("上次核销结果未知，以下是重新查询到的卡片状态"),
        QStringLiteral("核销结果未知，请稍后重新查询该卡："),
    };
    return texts;
}

QCoro::Task<GiftCard> GiftCardRedemption::lookUp(PosRedemptionRepository& repository,
                                                 const RedemptionCode& code) {
    return repository.lookupGiftCard(code.code);
}

QCoro::Task<GiftCard> GiftCardRedemption::writeOff(PosRedemptionRepository& repository,
                                                   const RedemptionCode& code,
                                                   const QByteArray& key) {
    return repository.writeOffGiftCard(code.code, key);
}
