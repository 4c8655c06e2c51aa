/*
 * Registers the voice settings entry, whose action opens the voice sheet with the scope's payment
 * voice and its stored preference.
 */
#include "features/voice/voice_features.h"

#include "core/permission/permissions.h"
#include "features/voice/voice_sheet.h"
#include "state/app_scope.h"

FeatureEntries voiceFeatures() {
    return {
        {QStringLiteral("voice"), QStringLiteral("语音播报设置"), QString(),
         [](QWidget* context, AppScope& scope) {
             showVoiceSheet(context, scope.paymentVoice(), scope.voicePreference());
         }},
    };
}
