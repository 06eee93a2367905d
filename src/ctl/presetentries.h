// The core's named preset entries under the names velmoractl's commands use.
#pragma once

#include "core/presetentries.h"

namespace ctl {

using velmora::DefaultPreset;
using velmora::EntryRef;
using velmora::EntryValue;
using velmora::FindEntry;
using velmora::PresetEntries;
using velmora::RangeError;
using velmora::ReadPreset;
using velmora::ReadShownPreset;
using velmora::RecordState;
using velmora::SetEntryValue;
using velmora::ShownValue;
using velmora::StateOf;
using velmora::StateText;
using velmora::ValueWithLabel;
using velmora::WritePreset;

}  // namespace ctl
