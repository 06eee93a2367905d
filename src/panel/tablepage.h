// The page base for pages that are their tables: it binds a page table's rows to the controls and
// does what every such page does. A page adds only what is its own, as an override that falls back
// to this base.
#pragma once

#include <type_traits>
#include <vector>

#include "core/pagetables.h"
#include "effectpage.h"

template <class ParameterBlock>
class CTablePage : public CEffectPage {
    using Entry = typename ParameterBlock::value_type;
    static constexpr size_t N = std::tuple_size_v<ParameterBlock>;
    static_assert(std::is_same_v<Entry, uint8_t> || std::is_same_v<Entry, int32_t>);

  public:
    // The page shows and changes `block`, which its owner keeps.
    CTablePage(const velmora::PageTable& table, ParameterBlock& block)
        : CEffectPage(table.templateId), block_(block), table_(table) {
        velmora::RequireFit(table, N, 8 * static_cast<int>(sizeof(Entry)));
    }

    void SetDefaults() override {
        for (size_t i = 0; i < N; ++i)
            block_[i] = static_cast<Entry>(table_.entries[i].range.byDefault);
    }

    void UpdateControls() override {
        for (const velmora::CheckRow& c : table_.checks) CheckDlgButton(c.control, block_[c.entry]);
        for (const velmora::ListRow& l : table_.lists)
            GetComboBox(l.control)->SetCurSel(block_[l.entry]);
        for (size_t i = 0; i < table_.sliders.size(); ++i) {
            const velmora::SliderRow& s = table_.sliders[i];
            if (s.entry < 0) continue;
            const velmora::Range& r = table_.entries[s.entry].range;
            sliders_[i]->SetRange(r.minimum, r.maximum, false);
            sliders_[i]->SetPos(block_[s.entry]);
        }
    }

    void SetEntry(int entry, int32_t value) override {
        if (entry < 0 || static_cast<size_t>(entry) >= N) return;
        block_[static_cast<size_t>(entry)] = static_cast<Entry>(value);
        UpdateControls();
    }

    const ParameterBlock& Block() const { return block_; }
    const velmora::PageTable& Table() const { return table_; }

  protected:
    void DoDataExchange() override {
        sliders_.clear();
        for (const velmora::SliderRow& s : table_.sliders) {
            dlg::TrackBar* bar = GetTrackBar(s.control);
            sliders_.push_back(bar);
            bar->setAccessibleName(QString::fromStdString(s.name));
            if (s.text && s.entry >= 0) {
                const int maximum = table_.entries[s.entry].range.maximum;
                bar->SetValueText([row = &s, maximum](int position) {
                    return QString::fromStdString(row->SpokenText(position, maximum));
                });
            }
        }
    }

    void FillLists() override {
        for (const velmora::ListRow& l : table_.lists) {
            for (size_t i = 0; i < l.items.size(); ++i) {
                GetComboBox(l.control)->InsertString(static_cast<int>(i),
                                                     QString::fromUtf8(l.items[i]));
            }
        }
    }

    bool OnMessage(dlg::Notification& n) override {
        switch (n.code) {
            case dlg::Notify::CustomDraw:
                for (const velmora::SliderRow& s : table_.sliders) {
                    if (s.control != n.id) continue;
                    if (s.text) {
                        OnDraw(s, n);
                    } else if (s.entry < 0) {
                        n.result = 0;  // a slider bound to nothing only draws
                    } else {
                        return false;  // no draw capture
                    }
                    return true;
                }
                return false;
            case dlg::Notify::Click:
                for (const velmora::CheckRow& c : table_.checks) {
                    if (c.control != n.id) continue;
                    block_[c.entry] = static_cast<Entry>(IsDlgButtonChecked(c.control));
                    return true;
                }
                return false;
            case dlg::Notify::SelChange:
                for (const velmora::ListRow& l : table_.lists) {
                    if (l.control != n.id) continue;
                    const int selected = GetComboBox(l.control)->GetCurSel();
                    if (selected >= 0) block_[l.entry] = static_cast<Entry>(selected);
                    return true;
                }
                return false;
            default:
                return false;
        }
    }

    // Runs before the slider's position is stored; the reverb traces its draws here.
    virtual void BeforeStore(const velmora::SliderRow&, int /*position*/) {}

    ParameterBlock& block_;

  private:
    // The draw capture: the entry and the label follow the position the slider is about to draw.
    void OnDraw(const velmora::SliderRow& s, dlg::Notification& n) {
        const int pos = GetTrackBar(s.control)->GetPos();
        BeforeStore(s, pos);
        block_[s.entry] = static_cast<Entry>(pos);
        SetDlgItemText(s.label,
                       QString::fromStdString(s.text(pos, table_.entries[s.entry].range.maximum)));
        n.result = 0;
    }

    const velmora::PageTable& table_;
    std::vector<dlg::TrackBar*> sliders_;
};
