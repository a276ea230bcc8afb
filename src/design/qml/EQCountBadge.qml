import QtQuick
import Tavrin.Design

EQBadge { tint: Theme.secondary }
