#pragma once
// How the workspace map is drawn: map style, heat map, pin labels and their
// mode as observable values kept in the preferences store, and the stored
// map pin size (always within 9 to 48).
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace ostrel {

class Preferences;

class ManagerMapDisplayPreferences : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString mapStyle READ mapStyle NOTIFY mapStyleChanged)
    Q_PROPERTY(bool heatmap READ heatmap NOTIFY heatmapChanged)
    Q_PROPERTY(bool showLabels READ showLabels NOTIFY showLabelsChanged)
    Q_PROPERTY(QString labelMode READ labelMode NOTIFY labelModeChanged)
public:
    static constexpr const char *kMapStyleKey = "ostrel_manager_map_style_v1";
    static constexpr const char *kHeatmapKey = "ostrel_manager_heatmap_v1";
    static constexpr const char *kShowLabelsKey = "ostrel_manager_show_pin_labels_v1";
    static constexpr const char *kLabelModeKey = "ostrel_manager_pin_label_mode_v1";
    static constexpr const char *kPinSizeKey = "ostrel_manager_map_pin_size_v1";
    static constexpr double kMinPinSize = 9;
    static constexpr double kMaxPinSize = 48;
    static constexpr double kDefaultPinSize = 18;

    static const QStringList &mapStyles();  // "smart", "street", "satellite", "hybrid"
    static const QStringList &labelModes(); // "name", "number", "name_number"

    // The values kept in `store`, which must outlive this object.
    explicit ManagerMapDisplayPreferences(Preferences &store, QObject *parent = nullptr);

    QString mapStyle() const { return m_mapStyle; }
    bool heatmap() const { return m_heatmap; }
    bool showLabels() const { return m_showLabels; }
    QString labelMode() const { return m_labelMode; }

    // Reads the four values from the store; unknown texts fall back to the
    // defaults.
    QCoro::Task<> load();
    // Each setter changes the value at once (listeners redraw), then stores
    // it. A style or mode outside the accepted set is ignored. A failed
    // write keeps the new value for this run.
    QCoro::Task<> setMapStyle(const QString &style);
    QCoro::Task<> setHeatmap(bool on);
    QCoro::Task<> setShowLabels(bool on);
    QCoro::Task<> setLabelMode(const QString &mode);

    static double clampPinSize(double size);
    QCoro::Task<double> loadPinSize();
    // Stores the size clamped to 9..48; failures raise ostrel::Error.
    QCoro::Task<> savePinSize(double size);

Q_SIGNALS:
    void mapStyleChanged(const QString &style);
    void heatmapChanged(bool on);
    void showLabelsChanged(bool on);
    void labelModeChanged(const QString &mode);

private:
    Preferences &store() const;
    QCoro::Task<> storeQuietly(QCoro::Task<> write);

    Preferences &m_store;
    QString m_mapStyle = QStringLiteral("satellite");
    bool m_heatmap = false;
    bool m_showLabels = false;
    QString m_labelMode = QStringLiteral("name");
};

} // namespace ostrel
