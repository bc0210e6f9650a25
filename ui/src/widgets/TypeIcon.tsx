import { Database, FileSpreadsheet } from "lucide-react";
import { SiMongodb, SiMqtt, SiMysql, SiPostgresql, SiRedis, SiSqlite } from "react-icons/si";

const LOGOS = {
  postgresql: [SiPostgresql, "rgb(96 165 250)"],
  mysql: [SiMysql, "rgb(251 146 60)"],
  sqlite: [SiSqlite, "rgb(74 222 128)"],
  mongodb: [SiMongodb, "rgb(16 185 129)"],
  redis: [SiRedis, "rgb(239 68 68)"],
  mqtt: [SiMqtt, "rgb(217 70 239)"],
} as const;

export default function TypeIcon({ dbType, size }: { dbType: string; size: number }) {
  const logo = Object.prototype.hasOwnProperty.call(LOGOS, dbType) ? LOGOS[dbType as keyof typeof LOGOS] : null;
  if (logo) {
    const [Icon, color] = logo;
    return <Icon size={size} color={color} />;
  }
  if (dbType === "csv") return <FileSpreadsheet size={size} color="rgb(250 204 21)" />;
  return <Database size={size} className="text-text-secondary" />;
}
