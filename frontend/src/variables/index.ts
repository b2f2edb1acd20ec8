export { foldSearchText, matchColumns, type NamedColumn } from "./foldSearchText";
export { VariableChecklist, type VariableChecklistProps } from "./VariableChecklist";
export { menuPosition, VariableMenu, type VariableMenuProps } from "./VariableMenu";
export { pickerPlacement, VariablePicker, type VariablePickerProps } from "./VariablePicker";
