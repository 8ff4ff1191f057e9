/*
 * Holds the fixed bilingual message rows and shows any one of them in a modal error box, in the
 * language the caller chooses.
 */
#include "control/MessageTable.h"

#include "platform/win/messagebox.h"

namespace quillon {

namespace {

// Indexed by MessageRow, so the order of these rows must follow the order of the enum. Each row
// holds, in order, the Chinese message, English message, Chinese caption and English caption, as
// MessageTableRow declares them.
constexpr MessageTableRow kRows[kMessageRowCount] = {
    {"错误！无法装载StoreSCP服务！", "Unable to initial DICOM StoreSCP service!", "StoreSCP服务错误", "StoreSCP Error"},
    {"错误！启动StoreSCP服务时出现错误,请检查您的设置！", "Unable to start DICOM StoreSCP service!", "StoreSCP服务错误",
     "StoreSCP Error"},
    {"错误！无法装载FindSCU服务！", "Unable to initial DICOM FindSCU service!", "FindSCU服务错误", "FindSCU Error"},
    {"错误！无法装载MoveSCU服务！", "Unable to initial DICOM MoveSCU service!", "MoveSCU服务错误", "MoveSCU Error"},
    {"错误！启动MoveSCU服务时出现错误,请检查您的设置！", "Unable to start DICOM MoveSCU service!", "MoveSCU服务错误",
     "MoveSCU Error"},
    {"错误！无法装载EchoSCU服务！", "Unable to initial DICOM EchoSCU service!", "EchoSCU服务错误", "EchoSCU Error"},
    {"错误！启动EchoSCU服务时出现错误,请检查您的设置！", "Unable to start DICOM EchoSCU service!", "EchoSCU服务错误",
     "EchoSCU Error"},
    {"错误！无法装载StoreSCU服务！", "Unable to initial DICOM StoreSCU service!", "StoreSCU服务错误", "StoreSCU Error"},
    {"错误！启动StoreSCU服务时出现错误,请检查您的设置！", "Unable to start DICOM StoreSCU service!", "StoreSCU服务错误",
     "StoreSCU Error"},
};

}  // namespace

// The enum value is used directly as the array index, so only the nine named rows map into kRows.
const MessageTableRow& MessageTable(MessageRow row) { return kRows[static_cast<int>(row)]; }

void ShowTableMessage(MessageRow row, int32_t language) {
  const MessageTableRow& r = MessageTable(row);
  // Only 1 selects English; 0, negative and any other values fall through to the Chinese texts.
  const bool english = language == kLanguageEnglish;
  win::MessageBox(nullptr, english ? r.messageEn : r.messageZh, english ? r.captionEn : r.captionZh,
                  win::MB_OK | win::MB_ICONERROR);
}

}  // namespace quillon
