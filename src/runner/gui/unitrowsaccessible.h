// SPDX-License-Identifier: MIT
#pragma once

class UnitRowsView;

// What assistive tools see of the bench's rows: a table (role Table, through Qt's table and
// table cell interfaces) whose children are a heading cell per column (role ColumnHeader,
// named "Port", "Outcome", ...) followed by the cells of the rows shown, row after row, as
// Qt's own tables lay them out. Each cell's column header is its heading cell.
//
// - The Port cell is the row's check box: role CheckBox, named by the port's label ("COM3"),
//   with the Toggle action that ticks the row; its description is the row's whole state line.
// - The Progress cell is the row's bar: a read-only progress bar with the percentage drawn as
//   its value, and no action of its own.
// - Every other cell (role Cell) is named by its heading and its whole text ("State: Erasing
//   the chip...", "Outcome: Failed"); the Outcome cell's description is the outcome's line
//   ("Transmitting error.").
// - A cell whose row is out of the list's visible part is offscreen (assistive tools read it
//   as not showing); the rows a filter hides are not in the table.
//
// A cell's text that changes is told once (a name change), the clocks (elapsed, time left)
// excepted; the bar tells its value changes itself.
namespace UnitRowsAccessible {

// Registers the interfaces; the first call does it.
void install();

// The table's rows changed (a new list, a filter): assistive tools read it again.
void rowsChanged(UnitRowsView* view);

} // namespace UnitRowsAccessible
