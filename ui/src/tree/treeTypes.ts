// What "Edit Table" hands to the page shell, which draws the table designer.
export interface EditTableTarget {
  // The open connection's native id.
  connectionId: string;
  dbType: string;
  database: string;
  tableName: string;
}
