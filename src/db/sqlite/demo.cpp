/*
 * Holds the content of a small sample shop and the settings of the connection that shows it. The
 * content is a fixed list of SQL texts, handed out as a view and meant to be run from first to
 * last on an empty database, since plain CREATE statements fail when the name exists. The settings
 * are built separately and carry none of the SQL, so a change to one side does not reach the
 * other.
 */
#include "db/sqlite/demo.hpp"

#include <array>

namespace dovra::db {

namespace {

// The order matters: a table comes before its rows, and categories, customers and products come
// before the tables that refer to them, so the list also works with foreign keys enforced. The
// array size is part of the type: a twelfth text without a new size does not compile, while a
// missing one would leave a null pointer at the end. Each order's total_amount is quantity times
// the product's price, as in order 12: 5 x 24.99 = 124.95. Nothing in the schema checks this, so
// change price, quantity and total together. A quote inside a value is doubled, as in O''Connor.
constexpr std::array<const char*, 11> kStatements = {
    R"sql(CREATE TABLE categories (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT
))sql",
    R"sql(INSERT INTO categories (id, name, description) VALUES
    (1, 'Electronics', 'Phones, laptops, and gadgets'),
    (2, 'Clothing', 'Fashion and apparel'),
    (3, 'Books', 'Books and educational materials'),
    (4, 'Home & Garden', 'Furniture, decor, and garden'),
    (5, 'Sports', 'Sporting goods and fitness equipment'))sql",
    R"sql(CREATE TABLE customers (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    email TEXT UNIQUE NOT NULL,
    phone TEXT,
    city TEXT,
    country TEXT,
    joined_date TEXT
))sql",
    R"sql(INSERT INTO customers (id, name, email, phone, city, country, joined_date) VALUES
    (1, 'Ava Thompson', 'ava.thompson@example.com', '+1 212 555 0143', 'New York', 'USA', '2023-01-15'),
    (2, 'Marcus Reed', 'marcus.reed@example.com', '+1 323 555 0178', 'Los Angeles', 'USA', '2023-02-20'),
    (3, 'Olivia Hart', 'olivia.hart@example.com', '+44 20 7946 0321', 'London', 'UK', '2023-03-10'),
    (4, 'Wei Jie Tan', 'weijie.tan@example.com', '+65 6123 4567', 'Singapore', 'SG', '2023-04-05'),
    (5, 'Lucia Moreno', 'lucia.moreno@example.com', '+34 912 345 678', 'Madrid', 'Spain', '2023-05-18'),
    (6, 'Chen Yu', 'chen.yu@example.com', '+86 21 5555 0199', 'Shanghai', 'China', '2023-06-22'),
    (7, 'Min-ji Park', 'minji.park@example.com', '+82 2 555 0147', 'Seoul', 'Korea', '2023-07-30'),
    (8, 'Liam O''Connor', 'liam.oconnor@example.com', '+61 2 5550 1234', 'Sydney', 'Australia', '2023-08-14'),
    (9, 'Priya Sharma', 'priya.sharma@example.com', '+91 22 5555 0123', 'Mumbai', 'India', '2023-09-03'),
    (10, 'Noah Tremblay', 'noah.tremblay@example.com', '+1 416 555 0162', 'Toronto', 'Canada', '2023-10-25'),
    (11, 'Sofia Hernandez', 'sofia.hernandez@example.com', '+52 55 5555 0134', 'Mexico City', 'Mexico', '2023-11-11'),
    (12, 'Erik Lindqvist', 'erik.lindqvist@example.com', '+46 8 555 012 34', 'Stockholm', 'Sweden', '2023-12-01'))sql",
    R"sql(CREATE TABLE products (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    category_id INTEGER REFERENCES categories(id),
    price REAL NOT NULL,
    stock INTEGER NOT NULL,
    description TEXT
))sql",
    R"sql(INSERT INTO products (id, name, category_id, price, stock, description) VALUES
    (1, 'Laptop Pro 15', 1, 1299.99, 45, 'High-performance laptop with 16GB RAM'),
    (2, 'Wireless Earbuds', 1, 89.99, 120, 'Noise-cancelling Bluetooth earbuds'),
    (3, 'Smartphone X12', 1, 799.99, 60, 'Latest smartphone with 5G support'),
    (4, 'Smart Watch', 1, 249.99, 35, 'Fitness tracker with heart rate monitor'),
    (5, 'USB-C Hub', 1, 49.99, 200, '7-in-1 USB-C multiport adapter'),
    (6, 'Men T-Shirt', 2, 24.99, 300, 'Premium cotton casual t-shirt'),
    (7, 'Women Dress', 2, 59.99, 150, 'Elegant summer dress'),
    (8, 'Running Shoes', 5, 119.99, 80, 'Lightweight marathon running shoes'),
    (9, 'SQL Mastery', 3, 39.99, 500, 'Complete guide to SQL databases'),
    (10, 'Clean Code', 3, 34.99, 450, 'Principles of agile software craftsmanship'),
    (11, 'Office Chair', 4, 299.99, 25, 'Ergonomic office chair with lumbar support'),
    (12, 'Desk Lamp', 4, 44.99, 100, 'LED desk lamp with adjustable brightness'),
    (13, 'Yoga Mat', 5, 29.99, 175, 'Non-slip premium yoga mat'),
    (14, 'Mechanical Keyboard', 1, 149.99, 55, 'TKL mechanical keyboard with RGB lighting'),
    (15, 'Gaming Mouse', 1, 69.99, 90, 'High-precision gaming mouse 25K DPI'))sql",
    R"sql(CREATE TABLE orders (
    id INTEGER PRIMARY KEY,
    customer_id INTEGER REFERENCES customers(id),
    product_id INTEGER REFERENCES products(id),
    quantity INTEGER NOT NULL,
    total_amount REAL NOT NULL,
    status TEXT NOT NULL,
    order_date TEXT NOT NULL
))sql",
    R"sql(INSERT INTO orders (id, customer_id, product_id, quantity, total_amount, status, order_date) VALUES
    (1, 1, 1, 1, 1299.99, 'delivered', '2024-01-05'),
    (2, 1, 2, 2, 179.98, 'delivered', '2024-01-12'),
    (3, 2, 3, 1, 799.99, 'delivered', '2024-01-18'),
    (4, 3, 9, 1, 39.99, 'delivered', '2024-01-20'),
    (5, 4, 4, 1, 249.99, 'shipped', '2024-02-01'),
    (6, 5, 7, 2, 119.98, 'delivered', '2024-02-05'),
    (7, 6, 14, 1, 149.99, 'processing', '2024-02-10'),
    (8, 7, 8, 1, 119.99, 'delivered', '2024-02-14'),
    (9, 8, 11, 1, 299.99, 'shipped', '2024-02-20'),
    (10, 9, 13, 2, 59.98, 'delivered', '2024-02-25'),
    (11, 10, 5, 3, 149.97, 'delivered', '2024-03-01'),
    (12, 11, 6, 5, 124.95, 'delivered', '2024-03-08'),
    (13, 12, 15, 1, 69.99, 'processing', '2024-03-10'),
    (14, 1, 10, 1, 34.99, 'delivered', '2024-03-15'),
    (15, 2, 12, 2, 89.98, 'shipped', '2024-03-20'),
    (16, 3, 4, 1, 249.99, 'delivered', '2024-03-22'),
    (17, 5, 1, 1, 1299.99, 'cancelled', '2024-03-25'),
    (18, 6, 2, 1, 89.99, 'delivered', '2024-04-01'),
    (19, 7, 3, 1, 799.99, 'processing', '2024-04-05'),
    (20, 8, 9, 2, 79.98, 'delivered', '2024-04-10'))sql",
    R"sql(CREATE TABLE employees (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    role TEXT NOT NULL,
    department TEXT NOT NULL,
    email TEXT UNIQUE NOT NULL,
    hire_date TEXT NOT NULL,
    salary REAL NOT NULL
))sql",
    R"sql(INSERT INTO employees (id, name, role, department, email, hire_date, salary) VALUES
    (1, 'Helen Carter', 'CEO', 'Executive', 'helen.carter@dovrashop.example', '2018-03-01', 180000),
    (2, 'Raj Patel', 'CTO', 'Engineering', 'raj.patel@dovrashop.example', '2018-05-15', 160000),
    (3, 'Grace Kim', 'Head of Sales', 'Sales', 'grace.kim@dovrashop.example', '2019-01-10', 120000),
    (4, 'Daniel Novak', 'Senior Engineer', 'Engineering', 'daniel.novak@dovrashop.example', '2019-06-20', 110000),
    (5, 'Amara Okafor', 'UX Designer', 'Design', 'amara.okafor@dovrashop.example', '2020-02-14', 95000),
    (6, 'Tom Becker', 'Product Manager', 'Product', 'tom.becker@dovrashop.example', '2020-07-01', 105000),
    (7, 'Yuki Tanaka', 'Backend Engineer', 'Engineering', 'yuki.tanaka@dovrashop.example', '2021-01-11', 90000),
    (8, 'Isabel Costa', 'Frontend Engineer', 'Engineering', 'isabel.costa@dovrashop.example', '2021-03-22', 88000),
    (9, 'Omar Haddad', 'Data Analyst', 'Analytics', 'omar.haddad@dovrashop.example', '2021-09-05', 85000),
    (10, 'Chloe Martin', 'Marketing Lead', 'Marketing', 'chloe.martin@dovrashop.example', '2022-02-28', 92000),
    (11, 'Lars Johansson', 'DevOps Engineer', 'Engineering', 'lars.johansson@dovrashop.example', '2022-06-15', 100000),
    (12, 'Nadia Rahman', 'Security Engineer', 'Engineering', 'nadia.rahman@dovrashop.example', '2023-01-09', 105000))sql",
    R"sql(CREATE VIEW sales_summary AS
SELECT
    p.name AS product_name,
    c.name AS category,
    SUM(o.quantity) AS total_sold,
    ROUND(SUM(o.total_amount), 2) AS total_revenue
FROM orders o
JOIN products p ON o.product_id = p.id
JOIN categories c ON p.category_id = c.id
WHERE o.status != 'cancelled'
GROUP BY p.id, p.name, c.name
ORDER BY total_revenue DESC)sql",
};

}  // namespace

// Builds a new object with the same values on each call, so a caller may change its copy without
// touching anybody else's.
models::ConnectionConfig demo_config() {
  models::ConnectionConfig c;
  // A fixed id rather than a generated one: an open demo is looked up by it, so the text here and
  // the one used for the lookup must stay the same.
  c.id = "dovra-demo";
  c.name = "Demo Database";
  // The demo is described as an ordinary SQLite connection; nothing but the id and the name sets
  // it apart in these settings.
  c.db_type = "sqlite";
  c.host = "";
  c.port = 0;
  c.username = "";
  c.password = "";
  // SQLite itself calls a connection's primary database "main", so a qualified name such as
  // main.orders finds the shop's tables.
  c.database = "main";
  // No file is named, because the rows come from demo_statements. Code that reads this optional
  // must test it first, as csv_table_name does.
  c.filename = std::nullopt;
  c.ssh_tunnel = std::nullopt;
  return c;
}

// Gives the texts in the order they must run. Each element is one statement without a closing
// semicolon, so they are to be run one at a time; joined into a single text they would need
// semicolons between them. The view at the end can be used to check a change to the data: it
// leaves cancelled orders out, so Laptop Pro 15, with orders 1 and 17, shows 1 sold and 1299.99,
// while Smartphone X12, with orders 3 and 19, shows 2 sold and 1599.98 and comes first.
std::span<const char* const> demo_statements() {
  // The span copies nothing and owns nothing. It stays valid for the whole run of the program,
  // because the array and the string literals it points to have static storage.
  return kStatements;
}

}  // namespace dovra::db
